/*
 * Parses roster JSON, moves it between memory and files, and checks its values as they are copied
 * into typed fields. Bytes become a json::Value through one of two parsers that share a depth
 * limit; a record reader then wraps an object in Fields, whose lookups call the decode overloads.
 * A step down adds a Place on the stack that points to its parent, so the parent must outlive it.
 * On a mismatch that chain is spelled out as a path in the error.
 */
#include "forever/codec.h"

#include <fmt/format.h>

#include <vector>

#include "common/diag.h"
#include "common/saturate.h"

namespace forever {

namespace {

// Numbers are quoted with their value, texts only by kind, so a message never carries the content
// of a string.
std::string found(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::Null:
      return "null";
    case json::Kind::Bool:
      return "a boolean";
    case json::Kind::Int:
      return fmt::format("the integer {}", *v.as_int());
    case json::Kind::Double:
      return fmt::format("the float {}", json::format_double(*v.as_double()));
    case json::Kind::String:
      return "a text";
    case json::Kind::Array:
      return "an array";
    case json::Kind::Object:
      return "an object";
  }
  return "a value";
}

}  // namespace

Checked<json::Value> parse_answer(std::string_view body) {
  return json::parse(body, {.max_depth = MAX_DEPTH});
}

Checked<json::Value> parse_file(std::string_view bytes, std::string_view later_wins_under) {
  return json::parse(bytes, {.max_depth = MAX_DEPTH,
                             .reject_duplicate_keys = true,
                             .later_wins_under = later_wins_under});
}

// Unreadable and malformed files both come back as none, so the caller cannot tell them apart
// here.
std::optional<json::Value> read_file_value(const files::Held& folder, std::string_view name,
                                           std::string_view later_wins_under) {
  auto bytes = folder.read(name);
  if (!bytes) return std::nullopt;
  auto value = parse_file(*bytes, later_wins_under);
  if (!value) return std::nullopt;
  return std::move(*value);
}

std::optional<json::Value> read_file_value(const fs::path& path,
                                           std::string_view later_wins_under) {
  const auto folder = files::Held::any(path.parent_path());
  if (!folder) return std::nullopt;
  return read_file_value(*folder, path.filename().native(), later_wins_under);
}

bool write_file(const fs::path& path, std::string_view bytes) {
  const auto folder =
      files::Held::any(path.parent_path(), files::Make::Yes, files::Access::Private);
  // Only a folder that fails to open is logged here; the overload called below logs its own write
  // failure, so one failure gives one line.
  if (!folder) {
    diag::say("forever {}: {}", path.string(), folder.error().message());
    return false;
  }
  return write_file(*folder, path.filename().native(), bytes);
}

bool write_file(const files::Held& folder, std::string_view name, std::string_view bytes) {
  const auto written = folder.write(name, bytes, files::Access::Private);
  if (!written) {
    diag::say("forever {}: {}", (folder / name).string(), written.error().message());
    return false;
  }
  return true;
}

std::string Place::text() const {
  std::vector<const Place*> chain;
  // The chain always holds at least this place, so skipping the outermost one below stays in
  // range.
  for (const Place* p = this; p != nullptr; p = p->up) chain.push_back(p);
  std::string out;
  // The outermost place is the record itself and has no name of its own.
  for (auto it = chain.rbegin() + 1; it < chain.rend(); ++it) {
    const Place& p = **it;
    if (p.key.empty()) {
      out += fmt::format("[{}]", p.index);
    } else {
      if (!out.empty()) out += '.';
      out += p.key;
    }
  }
  return out.empty() ? "record" : out;
}

Checked<void> wrong(const json::Value& v, const Place& at, std::string_view expected) {
  return Bad(fmt::format("{}: expected {}, found {}", at.text(), expected, found(v)));
}

Checked<void> decode(const json::Value& v, const Place& at, int64_t& out) {
  const auto i = v.as_int();
  if (!i) return wrong(v, at, "an integer");
  out = *i;
  return {};
}

// The sign is tested before the cast, which would turn -1 into 18446744073709551615. On failure
// `out` keeps its old value.
Checked<void> decode(const json::Value& v, const Place& at, uint64_t& out) {
  const auto i = v.as_int();
  if (!i || *i < 0) return wrong(v, at, "an unsigned integer");
  out = static_cast<uint64_t>(*i);
  return {};
}

Checked<void> decode(const json::Value& v, const Place& at, double& out) {
  const auto d = v.as_number();
  if (!d) return wrong(v, at, "a number");
  out = *d;
  return {};
}

Checked<void> decode(const json::Value& v, const Place& at, std::string& out) {
  const auto s = v.as_string();
  if (!s) return wrong(v, at, "a text");
  out = std::string(*s);
  return {};
}

Checked<void> decode(const json::Value& v, const Place&, json::Value& out) {
  out = v;
  return {};
}

// The result keeps pointers to `v` and `at`, not copies, so both must outlive it.
Checked<Fields> Fields::of(const json::Value& v, const Place& at) {
  if (!v.is_object()) return std::unexpected(wrong(v, at, "an object").error());
  return Fields(v, at);
}

// Builds the place the member would have had, so a lacking "id" inside "guild" reads "guild.id:
// missing".
Checked<void> Fields::missing(std::string_view key) const {
  const Place at{.up = at_, .key = key};
  return Bad(fmt::format("{}: missing", at.text()));
}

// Clamping 2^63 to 2^63 - 1 keeps the number an integer, which the unsigned decode can read back.
json::Value unsigned_value(uint64_t n) {
  return json::Value(sat::to_signed<int64_t>(n));
}

json::Value unsigned_value(const std::optional<uint64_t>& n) {
  return n ? unsigned_value(*n) : json::Value();
}

}  // namespace forever

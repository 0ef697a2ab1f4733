#pragma once
// How the roster records are read from and written to JSON. One typed
// reader per record works on the JSON value model, for the files and for
// the service's answers alike; a file is first parsed strictly (no repeated
// key, limited nesting), an answer leniently (the later key wins). Writers
// put every key in the record's order.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "files/held.h"
#include "json/json.h"

namespace forever {

namespace fs = std::filesystem;

// The deepest nesting a roster file or an answer of the service may have:
// 128 levels or more are refused. Answers take the files' limit, so that a
// record the service sends can always be written and read back.
inline constexpr size_t MAX_DEPTH = 127;

// One JSON value of an answer's body: repeated keys allowed (the later
// wins), nesting as in the files.
Checked<json::Value> parse_answer(std::string_view body);

// The one JSON value of a roster file's bytes: an error when they are no
// JSON, nest too deep or repeat a key anywhere but directly inside the
// root's member named `later_wins_under` (where the later member wins).
Checked<json::Value> parse_file(std::string_view bytes, std::string_view later_wins_under = {});
// The same from the file `name` of a held folder; none when it cannot be
// read either (a link in its place cannot).
std::optional<json::Value> read_file_value(const files::Held& folder, std::string_view name,
                                           std::string_view later_wins_under = {});

// The same by path, the folder opened as the path names it, links
// followed: for files the program does not keep below its data folder
// (tests, tools). Writing makes the missing folders.
std::optional<json::Value> read_file_value(const fs::path& path,
                                           std::string_view later_wins_under = {});
bool write_file(const fs::path& path, std::string_view bytes);

// Writes a roster file whole into the held folder with owner-only
// permissions. A failure is logged as "forever <path>: <error>" and leaves
// the old file as it was.
bool write_file(const files::Held& folder, std::string_view name, std::string_view bytes);

// ---- typed reading ----

// Where a value lies in the record being read, kept on the stack as the
// reader descends and spelled out only for a description of a problem.
struct Place {
  const Place* up = nullptr;
  std::string_view key;  // empty: an element of an array, by `index`
  size_t index = 0;

  // "character.guild.id", "professions[0].tiers[1]"; the record itself is
  // "record".
  std::string text() const;
};

// Reading one value into a field. Integers take only JSON integers (a float
// such as 60.0 or 6e1 is a wrong type; so is an integer past the signed
// 64-bit range, which the value model holds as a float), unsigned ones no
// negative; floats take any number; texts only strings.
Checked<void> decode(const json::Value& v, const Place& at, int64_t& out);
Checked<void> decode(const json::Value& v, const Place& at, uint64_t& out);
Checked<void> decode(const json::Value& v, const Place& at, double& out);
Checked<void> decode(const json::Value& v, const Place& at, std::string& out);
// Any value, kept as it is.
Checked<void> decode(const json::Value& v, const Place& at, json::Value& out);

Checked<void> wrong(const json::Value& v, const Place& at, std::string_view expected);

template <class T>
Checked<void> decode(const json::Value& v, const Place& at, std::vector<T>& out) {
  if (!v.is_array()) return wrong(v, at, "an array");
  const auto items = v.as_array();
  out.clear();
  out.resize(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    TRY(decode(items[i], Place{.up = &at, .index = i}, out[i]));
  }
  return {};
}

// A map from text to records, keyed by the object's member names.
template <class T>
Checked<void> decode(const json::Value& v, const Place& at, std::map<std::string, T>& out) {
  if (!v.is_object()) return wrong(v, at, "an object");
  out.clear();
  for (const json::Member& m : v.as_object()) {
    TRY(decode(m.value(), Place{.up = &at, .key = m.key()}, out[std::string(m.key())]));
  }
  return {};
}

// The members of one object being read as a record.
class Fields {
 public:
  static Checked<Fields> of(const json::Value& v, const Place& at);

  // A member that must be present (null is a wrong type, not an absence).
  template <class T>
  Checked<void> required(std::string_view key, T& out) const {
    const json::Value* v = object_->find(key);
    if (v == nullptr) return missing(key);
    return decode(*v, Place{.up = at_, .key = key}, out);
  }
  // A member that may be absent, leaving `out` as it is; when present it
  // must be of the type (null too is a wrong type).
  template <class T>
  Checked<void> defaulted(std::string_view key, T& out) const {
    const json::Value* v = object_->find(key);
    if (v == nullptr) return {};
    return decode(*v, Place{.up = at_, .key = key}, out);
  }
  // A member that may be absent; absent and null are both none.
  template <class T>
  Checked<void> optional(std::string_view key, std::optional<T>& out) const {
    out.reset();
    const json::Value* v = object_->find(key);
    if (v == nullptr || v->is_null()) return {};
    return decode(*v, Place{.up = at_, .key = key}, out.emplace());
  }

 private:
  Fields(const json::Value& object, const Place& at) : object_(&object), at_(&at) {}
  Checked<void> missing(std::string_view key) const;

  const json::Value* object_;
  const Place* at_;
};

// ---- writing ----

// An unsigned count as a JSON integer (stopping at the largest signed one).
json::Value unsigned_value(uint64_t n);
json::Value unsigned_value(const std::optional<uint64_t>& n);

}  // namespace forever

// The record of what the service last answered for each cabinet.
#include <fmt/format.h>

#include <limits>

#include "collection/collection.h"
#include "common/diag.h"
#include "files/held.h"

namespace collection {

namespace {

Checked<uint64_t> unsigned_number(const json::Value& v, std::string_view where) {
  const auto n = v.as_int();
  // The sign is checked before the cast, since -1 would otherwise turn into the largest 64-bit
  // number and pass as a time far in the future.
  if (!n || *n < 0) return Bad(fmt::format("{}: expected a whole number from 0", where));
  return static_cast<uint64_t>(*n);
}

Checked<std::string> string(const json::Value& v, std::string_view where) {
  const auto s = v.as_string();
  if (!s) return Bad(fmt::format("{}: expected a text", where));
  return std::string(*s);
}

// The path in each error names the record and the member: for the key "a:b" with a negative time
// it reads "sent.a:b.at: expected a whole number from 0". A missing counted leaves the default
// false, but one of the wrong type fails the record.
Checked<Sent> record(const json::Value& v, std::string_view key) {
  const std::string where = fmt::format("sent.{}", key);
  if (!v.is_object()) return Bad(fmt::format("{}: expected an object", where));
  const json::Value* digest = v.find("digest");
  const json::Value* at = v.find("at");
  if (!digest || !at) return Bad(fmt::format("{}: expected digest and at", where));
  Sent out;
  out.digest = TRY(string(*digest, where + ".digest"));
  out.at = TRY(unsigned_number(*at, where + ".at"));
  if (const json::Value* counted = v.find("counted")) {
    const auto b = counted->as_bool();
    if (!b) return Bad(fmt::format("{}.counted: expected true or false", where));
    out.counted = *b;
  }
  return out;
}

}  // namespace

std::string to_json(const State& state) {
  json::Writer w;
  w.begin_object().key("sent").begin_object();
  for (const auto& [key, sent] : state.sent) {
    w.key(key).begin_object();
    w.key("digest").value(json::Value(sent.digest));
    // The time goes through a signed number, so it must stay within the int64_t range: a larger
    // one would be written as negative, and unsigned_number would then refuse the whole file.
    w.key("at").value(json::Value(static_cast<int64_t>(sent.at)));
    w.key("counted").value(json::Value(sent.counted));
    w.end_object();
  }
  w.end_object();
  w.key("failures").value(json::Value(state.failures));
  w.key("retry_at").value(json::Value(static_cast<int64_t>(state.retry_at)));
  w.key("wait_owner").value(json::Value(state.wait_owner));
  w.end_object();
  return w.take();
}

Checked<State> read_state(std::string_view text) {
  const auto v = json::parse(text, {.reject_duplicate_keys = true});
  if (!v) return Bad(v.error().text);
  if (!v->is_object()) return Bad("expected an object");
  State out;
  if (const json::Value* sent = v->find("sent")) {
    if (!sent->is_object()) return Bad("sent: expected an object");
    for (const json::Member& m : sent->as_object()) {
      // One bad record fails the whole text, and load then falls back to the empty state, which
      // also forgets the failure count and the wait.
      Sent r = TRY(record(m.value(), m.key()));
      // The end is only a hint: it makes inserting cheap when keys arrive in ascending order, the
      // order in which to_json writes them, and any other order still gives a correct map.
      // Repeated keys were already refused by the parser, so no record is silently skipped.
      out.sent.emplace_hint(out.sent.end(), std::string(m.key()), std::move(r));
    }
  }
  if (const json::Value* failures = v->find("failures")) {
    const uint64_t n = TRY(unsigned_number(*failures, "failures"));
    // Checked before narrowing: 4294967296 would become 0 and wipe out the count of failures.
    if (n > std::numeric_limits<uint32_t>::max()) return Bad("failures: beyond 32 bits");
    out.failures = static_cast<uint32_t>(n);
  }
  if (const json::Value* retry_at = v->find("retry_at"))
    out.retry_at = TRY(unsigned_number(*retry_at, "retry_at"));
  if (const json::Value* owner = v->find("wait_owner"))
    out.wait_owner = TRY(string(*owner, "wait_owner"));
  return out;
}

State load(const fs::path& archive) {
  const auto folder = files::folder_of(archive.parent_path(), archive / SENT_FILE);
  // A folder that cannot be opened becomes the same kind of error as a failed read, so the one
  // check below covers both.
  const auto bytes = folder ? folder->read(SENT_FILE) : std::unexpected(folder.error());
  if (!bytes) return {};
  auto state = read_state(*bytes);
  if (!state) return {};
  return std::move(*state);
}

void save(const fs::path& archive, const State& state) {
  const fs::path path = archive / SENT_FILE;
  const auto folder = files::folder_of(archive.parent_path(), path, files::Make::Yes);
  // Opening the folder and writing the file share one result, so either failure prints the same
  // single line with the full path.
  const auto r = folder ? folder->write(SENT_FILE, to_json(state), files::Access::Private)
                        : std::unexpected(folder.error());
  if (!r) diag::say("collection {}: {}", path.string(), r.error().message());
}

}  // namespace collection

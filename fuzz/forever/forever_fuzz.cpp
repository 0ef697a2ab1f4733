// Arbitrary bytes through the roster's readers. Whatever a file reader
// accepts must write back in its one form and read back as the same
// record; whatever the service's answer readers accept must make files that
// their own readers take back, so that nothing kept from the service is
// refused (and deleted) later.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "forever/codec.h"
#include "forever/identity.h"
#include "forever/records.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

// A record written must parse as a file, decode to the same record and
// write the same bytes again.
template <class T, class Decode>
void round_trip(const T& record, Decode decode, std::string_view later_wins_under = {}) {
  const std::string written = forever::to_json(record);
  const auto value = forever::parse_file(written, later_wins_under);
  check(value.has_value());
  const auto again = decode(*value);
  check(again.has_value() && *again == record);
  check(forever::to_json(*again) == written);
}

void roster_files(std::string_view text) {
  if (auto v = forever::parse_file(text)) {
    if (auto m = forever::decode_member(*v)) round_trip(*m, forever::decode_member);
    if (auto l = forever::decode_account_characters(*v)) {
      round_trip(*l, forever::decode_account_characters);
    }
  }
  if (auto v = forever::parse_file(text, "details")) {
    if (auto g = forever::decode_guild_file(*v)) {
      round_trip(*g, forever::decode_guild_file, "details");
    }
  }
}

void answers(std::string_view text) {
  const auto v = forever::parse_answer(text);
  if (!v) return;
  if (auto m = forever::decode_member(*v)) round_trip(*m, forever::decode_member);
  // A roster answer, and member entries as a members answer holds them, kept
  // in a guild file.
  forever::GuildFile kept;
  if (auto g = forever::decode_guild_response(*v)) {
    kept.fetched_at = g->fetched_at;
    kept.guild = g->guild;
    kept.members = g->members;
  }
  for (const json::Member& entry : (*v)["members"].as_object()) {
    if (auto m = forever::decode_member(entry.value())) {
      kept.details.insert_or_assign(std::string(entry.key()), *m);
    }
  }
  round_trip(kept, forever::decode_guild_file, "details");
  round_trip(forever::AccountCharacters::parse(*v, 1), forever::decode_account_characters);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  roster_files(text);
  answers(text);
  return 0;
}

#include <algorithm>
#include <limits>

#include "common/saturate.h"
#include "wow/characters.h"
#include "wow/load.h"

namespace wow {

namespace {

// The summary takes integers only as the addon stored them: a level saved
// as the float 60.0 is no level. (The sheet's readers round floats instead.)
std::optional<int64_t> exact_int(const json::Value& v) {
  return v.as_int();
}
std::optional<double> floating(const json::Value& v) {
  return v.as_number();
}

// A float truncated to whole seconds: negative gives 0, too large saturates.
uint64_t whole_seconds(double d) {
  if (!(d > 0)) return 0;
  if (d >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(d);
}

// The addon's own save time, when it is plausible: after 2001 and not more
// than an hour after the file was written.
uint64_t saved_at(const json::Value& table, uint64_t mtime) {
  const json::Value& seen = table["seen"];
  if (!seen.is_object()) return mtime;
  const auto last = seen["_last"].as_number();
  if (!last) return mtime;
  const uint64_t t = whole_seconds(*last);
  if (t > 1'000'000'000 && t <= sat::add<uint64_t>(mtime, 3600)) return t;
  return mtime;
}

}  // namespace

bool is_hidden_key(std::string_view key) {
  return std::find(HIDDEN_KEYS.begin(), HIDDEN_KEYS.end(), key) != HIDDEN_KEYS.end();
}

CharacterSummary summary(std::string_view key, const json::Value& table, uint64_t mtime) {
  // A member of a table that is missing or not an object reads as null.
  const json::Value& identity = table["identity"];
  const json::Value& progress = table["progress"];

  CharacterSummary s;
  s.key = std::string(key);
  s.name = nonempty_text(identity["fullName"])
               .value_or(nonempty_text(identity["name"]).value_or("Unknown"));
  s.level = exact_int(progress["level"]);
  s.class_ = nonempty_text(identity["class"]);
  s.race = nonempty_text(identity["race"]);
  s.sex = exact_int(identity["sex"]);
  s.faction = nonempty_text(identity["faction"]);
  s.guild = nonempty_text(identity["guild"]);
  s.zone = nonempty_text(progress["zone"]);
  s.subzone = nonempty_text(progress["subzone"]);
  s.money = exact_int(table["money"]);
  s.xp = exact_int(progress["xp"]);
  s.xp_max = exact_int(progress["xpMax"]);
  s.rested = floating(progress["rested"]);
  s.hardcore = identity["hardcore"].as_bool() == true;
  s.played = exact_int(table["played"]["total"]);
  s.saved_at = saved_at(table, mtime);
  for (const json::Member& m : table.as_object())
    if (!is_hidden_key(m.key())) s.sections.emplace_back(m.key());
  s.item_level = floating(table["gear"]["itemLevel"]);
  s.professions = sheet::skills(table["professions"]);
  for (sheet::Quest& q : sheet::quests(table["questLog"]))
    s.quests.push_back({std::move(q.title), q.complete});
  if (const json::Value& bags = table["bags"]; bags.is_array() || bags.is_object()) {
    const auto counts = sheet::container_counts(bags);
    s.bag_slots = BagSlots{counts.used, counts.slots};
  }
  return s;
}

}  // namespace wow

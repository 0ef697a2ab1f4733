/*
 * Generates a made-up TalvonDB saved-variables file of roughly a requested size, as a value tree,
 * as Lua and as JSON. Size is steered by the number of market items: trial runs measure the Lua
 * text, a straight-line estimate gives the count, and the final build uses it. This works because
 * the characters and flights draw from one random stream and the markets from another, both seeded
 * anew on each run, so changing the item count leaves the rest as it was. When world tables are
 * asked for, their share is fixed first and counts as part of the fixed size.
 */
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "parts.h"
#include "svgen.h"
#include "world.h"

namespace svgen {
namespace {

using namespace parts;

// Bag or bank items: a chat link, or a small table when the addon records a
// count; empty slots are gaps.
Value slot_items(Rng& r, const std::vector<Item>& cat, int slots) {
  // Keys are slot numbers from 1 written as text. A skipped slot has no entry, so numbers can be
  // missing and the last key may be below `slots`.
  Members m;
  for (int s = 1; s <= slots; ++s) {
    if (r.chance(20)) continue;
    // Needs a catalogue that is not empty, since the top of the draw is size() - 1.
    const Item& it = cat[static_cast<size_t>(r.range(0, static_cast<int64_t>(cat.size()) - 1))];
    if (r.chance(60)) {
      m.emplace_back(std::to_string(s), Value(it.link));
    } else {
      m.emplace_back(std::to_string(s), object({{"id", Value(it.id)},
                                                {"count", Value(r.range(1, 20))},
                                                {"link", Value(it.link)},
                                                {"q", Value(it.quality)}}));
    }
  }
  return numbered(std::move(m));
}

// Makes exactly `count` bags, each with a size drawn between the two bounds. The items are filled
// for that same size, so no slot number goes beyond the bag's stated size.
Value containers(Rng& r, const std::vector<Item>& cat, int count, int size_lo, int size_hi) {
  std::vector<Value> bags;
  for (int b = 0; b < count; ++b) {
    int size = static_cast<int>(r.range(size_lo, size_hi));
    bags.push_back(object({{"size", Value(size)}, {"items", slot_items(r, cat, size)}}));
  }
  return list(std::move(bags));
}

Value quest_log(Rng& r) {
  std::vector<Value> quests;
  int n = static_cast<int>(r.range(4, 20));
  for (int q = 0; q < n; ++q) {
    std::vector<Value> objectives;
    // May be 0, in which case the quest gets no `objectives` member at all instead of an empty
    // list.
    int k = static_cast<int>(r.range(0, 3));
    for (int o = 0; o < k; ++o) {
      int64_t need = r.range(1, 12);
      // Drawn up to `need`, so progress never overshoots, and `done` holds exactly when the two
      // are equal: 5 of 5 is done, 4 of 5 is not.
      int64_t have = r.range(0, need);
      // Objectives come in two shapes within one list, a plain line with the counts in its text or
      // a table with separate fields, and a reader must take both.
      if (r.chance(50)) {
        objectives.push_back(Value(fmt::format("{} slain: {}/{}", made_up_name(r, 2), have, need)));
      } else {
        objectives.push_back(object({{"text", Value(fmt::format("Collect {}", r.pick(kNouns)))},
                                     {"have", Value(have)},
                                     {"need", Value(need)},
                                     {"done", Value(have == need)}}));
      }
    }
    Members m{{"title", Value(fmt::format("The {} of {}", r.pick(kNouns), made_up_name(r, 2)))},
              {"level", Value(r.range(1, 60))},
              {"zone", Value(r.pick(kZones))},
              {"id", Value(r.range(1, 9000))}};
    if (!objectives.empty()) m.emplace_back("objectives", list(std::move(objectives)));
    // Set independently of the objectives, so a quest can be marked complete while some of them
    // are unfinished. When not set, the member is absent, not false.
    if (r.chance(20)) m.emplace_back("complete", Value(1));
    quests.push_back(object(std::move(m)));
  }
  return list(std::move(quests));
}

Value mail(Rng& r, const std::vector<Item>& cat) {
  std::vector<Value> letters;
  // Zero letters is possible and gives an empty list.
  int n = static_cast<int>(r.range(0, 12));
  for (int i = 0; i < n; ++i) {
    // One of the two subjects holds double quotes and a line break, which puts both through the
    // escaping of the Lua and JSON writers.
    Members m{{"sender", Value(made_up_name(r, 2))},
              {"subject", Value(r.chance(30) ? std::string("Re: \"your\" order\nThanks!")
                                             : fmt::format("Sold: {}", r.pick(kNouns)))},
              {"money", Value(r.range(0, 500'000))},
              {"expires", floating(r, 1, 30, 3)}};
    // Even when present, `items` may hold nothing, since slot_items can skip every slot.
    if (r.chance(60)) m.emplace_back("items", slot_items(r, cat, static_cast<int>(r.range(1, 6))));
    letters.push_back(object(std::move(m)));
  }
  return list(std::move(letters));
}

// Builds one character's record. The variable-length parts are drawn first into locals and then
// moved into the final object, whose own draws follow from top to bottom.
Value character(Rng& r, const std::vector<Item>& cat, const std::string& name,
                const std::string& realm, const std::string& guild) {
  const bool alliance = r.chance(50);
  Members gear_slots;
  for (int s = 1; s <= 19; ++s) {
    if (r.chance(15)) continue;
    gear_slots.emplace_back(
        std::to_string(s),
        Value(cat[static_cast<size_t>(r.range(0, static_cast<int64_t>(cat.size()) - 1))].link));
  }
  std::vector<Value> prof_list;
  // The bound is drawn anew on each pass. Passes 0 and 1 always run, pass 2 runs on a draw of 1 or
  // 2, pass 3 only on 2, so there are two to four professions. The loops below for reputation,
  // flight paths, route, masters and inns work the same way.
  for (int p = 0; p < 2 + r.range(0, 2); ++p) {
    // Gives 75, 150, 225 or 300, and the rank is then drawn no higher than that.
    int64_t max = 75 * r.range(1, 4);
    prof_list.push_back(object({{"name", Value(r.pick(kProfessions))},
                                {"rank", Value(r.range(1, max))},
                                {"max", Value(max)}}));
  }
  Members reputation;
  for (int f = 0; f < 12 + r.range(0, 20); ++f) {
    reputation.emplace_back(std::to_string(r.range(21, 2600)),
                            object({{"name", Value(made_up_name(r, 3))},
                                    {"standing", Value(r.range(1, 8))},
                                    {"value", Value(r.range(-42000, 42000))},
                                    {"max", Value(r.range(3000, 21000))}}));
  }
  // flight_path_names later reads these names back, so the member names `flightPaths` and `name`
  // must stay in step with it.
  Members flight_paths;
  for (int f = 0; f < r.range(2, 14); ++f) {
    flight_paths.emplace_back(
        std::to_string(r.range(2, 700)),
        object({{"name", Value(fmt::format("{}, {}", made_up_name(r, 2), r.pick(kZones)))}}));
  }
  std::vector<Value> route;
  for (int s = 0; s < r.range(5, 60); ++s) {
    // Steps leave elements 3 and 4 unset, as the addon writes them.
    route.push_back(object({{"1", Value(r.chance(50) ? "t" : "h")},
                            {"2", Value(r.range(1, 9000))},
                            {"5", Value(r.range(1, 1500))},
                            {"6", floating(r, 0, 1, 3)},
                            {"7", floating(r, 0, 1, 3)}}));
  }
  Members masters, inns;
  for (int i = 0; i < r.range(1, 6); ++i)
    masters.emplace_back(std::to_string(r.range(1000, 90000)), Value(made_up_name(r, 2)));
  for (int i = 0; i < r.range(1, 4); ++i)
    inns.emplace_back(std::to_string(r.range(1000, 90000)), Value(true));
  const int64_t level = r.range(1, 60);
  // Both ends of the span have seven hex digits, so with the literal 0 in the format the last part
  // is always eight long: 0x1000000 gives "01000000".
  const int64_t guid = r.range(0x1000000, 0xFFFFFFF);

  // Class and classID, race and raceID, and the faction are drawn separately and need not agree
  // with each other. The xp and xpMax spans meet at 100000, so xp never exceeds xpMax.
  return object({
      {"identity", object({{"name", Value(name)},
                           {"fullName", Value(name + "-" + realm)},
                           {"realm", Value(realm)},
                           {"class", Value(r.pick(kClasses))},
                           {"classID", Value(r.range(1, 9))},
                           {"race", Value(r.pick(kRaces))},
                           {"raceID", Value(r.range(1, 8))},
                           {"sex", Value(r.range(2, 3))},
                           {"faction", Value(alliance ? "Alliance" : "Horde")},
                           {"guild", Value(guild)},
                           {"hardcore", Value(r.chance(10))}})},
      {"progress", object({{"level", Value(level)},
                           {"xp", Value(r.range(0, 100000))},
                           {"xpMax", Value(r.range(100000, 200000))},
                           {"rested", floating(r, 0, 150, 2)},
                           {"zone", Value(r.pick(kZones))},
                           {"subzone", Value(made_up_name(r, 3))}})},
      {"guid", Value(fmt::format("Player-{}-0{:X}", r.range(4000, 6000), guid))},
      {"money", Value(r.range(0, 50'000'000))},
      {"played",
       object({{"total", Value(r.range(3600, 9'000'000))}, {"level", Value(r.range(60, 90000))}})},
      {"seen", object({{"_last", Value(kNow + r.range(0, 86400 * 30))},
                       {"bags", Value(kNow + r.range(0, 86400 * 30))},
                       {"bank", Value(kNow + r.range(0, 86400 * 30))}})},
      {"gear",
       object({{"itemLevel", floating(r, 5, 90, 2)}, {"slots", numbered(std::move(gear_slots))}})},
      {"bags", containers(r, cat, 5, 6, 20)},
      {"bank", containers(r, cat, 7, 12, 28)},
      {"mail", mail(r, cat)},
      {"questLog", quest_log(r)},
      {"professions", list(std::move(prof_list))},
      {"reputation", object(std::move(reputation))},
      {"flightPaths", object(std::move(flight_paths))},
      {"route", list(std::move(route))},
      {"guideServices",
       object({{"masters", object(std::move(masters))}, {"inns", object(std::move(inns))}})},
  });
}

// One auction-house item: prices in copper, the recent daily minima, and
// when it was last seen.
Value market_item(Rng& r) {
  int64_t min = r.range(1, 2'000'000);
  std::vector<Value> history;
  // Past prices lie from a quarter below `min` to a third above it, in whole copper: 1000 gives
  // 750 to 1333. The bound is drawn on each pass, giving at most five entries and often fewer.
  for (int d = 0; d < r.range(0, 5); ++d)
    history.push_back(Value(min + r.range(-min / 4, min / 3)));
  Members m{{"min", Value(min)},
            {"median", Value(min + r.range(0, min / 2 + 1))},
            {"qty", Value(r.range(1, 400))},
            {"auctions", Value(r.range(1, 60))},
            {"seen", Value(kNow + r.range(0, 86400 * 14))}};
  // An item without past prices lacks `hist` altogether.
  if (!history.empty()) m.emplace_back("hist", list(std::move(history)));
  return object(std::move(m));
}

// `count` distinct item ids; the id range widens for very large files.
std::set<int64_t> item_ids(Rng& r, size_t count) {
  // Keeps the span at about four times the count or more, so most draws hit an unused id and the
  // loop ends soon. Up to 53,750 ids the span stays at 215,000; for 100,000 it grows to 400,000.
  const int64_t top = std::max<int64_t>(215'000, static_cast<int64_t>(count) * 4);
  std::set<int64_t> ids;
  while (ids.size() < count) ids.insert(r.range(100, top));
  return ids;
}

// The ids are all drawn before the first item, and the items are then made in rising id order.
Value scan_items(Rng& r, size_t count) {
  std::set<int64_t> ids = item_ids(r, count);
  Members m;
  for (int64_t id : ids) m.emplace_back(std::to_string(id), market_item(r));
  return object(std::move(m));
}

// The flight path names the characters know.
std::vector<std::string> flight_path_names(const Members& chars) {
  // Names are kept once for each character that has them, so a shared one appears several times.
  std::vector<std::string> names;
  for (const auto& [key, c] : chars) {
    for (const json::Member& path : c["flightPaths"].as_object()) {
      if (const auto name = path.value()["name"].as_string()) names.emplace_back(*name);
    }
  }
  return names;
}

// The whole TalvonDB; `market_items` auction entries spread over the scans,
// and with `world_entries` the world tables and flight times between the
// characters' flight paths.
Value talvon_db(size_t market_items, size_t world_entries) {
  // A fresh generator with a fixed seed on every call is what lets generate() compare two runs:
  // the parts made from `r` come out alike whatever the number of market items.
  Rng r(kSeed);
  std::vector<Item> cat = catalogue(r, 3000);
  std::vector<std::string> realms;
  // Realms 1 and 3 get two words with a blank between them, so keys made from realm names may
  // contain blanks.
  for (int i = 0; i < 4; ++i)
    realms.push_back(made_up_name(r, 2) + (i % 2 ? " " + made_up_name(r, 2) : ""));

  Members chars;
  for (int c = 0; c < 12; ++c) {
    // Deals the twelve characters round the four realms, three to each; character 5 lands on realm
    // 1.
    const std::string& realm = realms[static_cast<size_t>(c) % realms.size()];
    std::string name = made_up_name(r, static_cast<int>(r.range(2, 3)));
    chars.emplace_back(realm + "-" + name,
                       character(r, cat, name, realm, "<" + made_up_name(r, 3) + ">"));
  }

  Members flights;
  for (int f = 0; f < 80; ++f) {
    flights.emplace_back(fmt::format("{} > {}", made_up_name(r, 2), made_up_name(r, 2)),
                         Value(r.range(20, 600)));
  }

  // The scans take the rest of the file: eight full scans (realm and
  // faction) share most items; a smaller older-style price list takes the
  // remainder. The generator below depends only on market_items, so the
  // size can be found from a trial run.
  Rng m(kSeed ^ 0xA0C7);
  Members markets;
  const size_t scans = 8;
  // An eighth goes to the price list and the rest to the scans, with the last scan taking what the
  // division leaves over. For 4001 items: 500 in the list, 437 in each of seven scans and 442 in
  // the last, 4001 again in total.
  const size_t older = market_items / 8;
  size_t left = market_items - older;
  for (size_t s = 0; s < scans; ++s) {
    const std::string& realm = realms[s % realms.size()];
    // The first four scans are Alliance and the next four Horde, so each realm gets one of both:
    // scan 5 is realm 1, Horde.
    const std::string faction = s < realms.size() ? "Alliance" : "Horde";
    size_t n = s + 1 == scans ? left : std::min(left, (market_items - older) / scans);
    left -= n;
    // `fullScan` is false for scans 2 and 5 and true for the other six.
    Members scan{{"fullScan", Value(s % 3 != 2)},
                 {"realm", Value(realm)},
                 {"scannedAt", Value(kNow + static_cast<int64_t>(m.range(0, 86400 * 10)))},
                 {"items", scan_items(m, n)}};
    // Every second scan leaves the faction out, and there it can be had only from the key, which
    // always ends in it.
    if (s % 2 == 0) scan.emplace_back("faction", Value(faction));
    markets.emplace_back(realm + "|" + faction, object(std::move(scan)));
  }
  Members auction_scan;
  {
    for (int64_t id : item_ids(m, older)) {
      auction_scan.emplace_back(std::to_string(id),
                                object({{"price", Value(m.range(1, 3'000'000))},
                                        {"qty", Value(m.range(1, 200))},
                                        {"seen", Value(kNow + m.range(0, 86400 * 40))}}));
    }
  }

  // Stays empty when no world entries are asked for, and then the file has none of these tables.
  Members world;
  if (world_entries > 0) {
    // Adds one flight for every 50 world entries on top of 20, up to 2,000: 4,000 entries give
    // 100, and the limit is reached at 99,000. The path names must be read here, before `chars` is
    // moved into the database.
    for (auto& flight :
         linked_flights(std::min<size_t>(world_entries / 50 + 20, 2'000), flight_path_names(chars)))
      flights.push_back(std::move(flight));
    world = world_tables(world_entries, cat);
  }

  Members db{
      {"version", Value(7)},
      {"client", object({{"build", Value("1.15.4")},
                         {"locale", Value("enUS")},
                         {"region", Value(1)},
                         {"regionName", Value("us")}})},
      {"characters", object(std::move(chars))},
      {"flights", object(std::move(flights))},
      {"markets", object(std::move(markets))},
      {"auctionScan", object(std::move(auction_scan))},
  };
  // The world tables become top-level members of the database, after the fixed ones.
  for (auto& table : world) db.push_back(std::move(table));
  return object(std::move(db));
}

Output build(size_t market_items, size_t world_entries) {
  Output out;
  out.globals = object({{"TalvonDB", talvon_db(market_items, world_entries)}});
  out.lua = to_lua(out.globals);
  out.json = json::to_string(out.globals);
  return out;
}

// World entries that take about a quarter of `target_bytes`, found from a
// trial run of the world tables alone.
size_t world_entries_for(size_t target_bytes) {
  constexpr size_t kTrial = 4000;
  Rng r(kSeed);
  // Same seed and same size as in talvon_db, each time as the first use of the generator, so the
  // trial measures entries made from the catalogue the real file uses. Change both together.
  const std::vector<Item> cat = catalogue(r, 3000);
  const double per_entry =
      static_cast<double>(to_lua(object({{"W", object(world_tables(kTrial, cat))}})).size()) /
      kTrial;
  // At 50 bytes an entry, a target of 1,000,000 gives 250,000 bytes for the world tables, or 5,000
  // entries.
  return static_cast<size_t>(static_cast<double>(target_bytes) / 4 / per_entry);
}

}  // namespace

// Aims at the size of the Lua text; the JSON comes out at whatever length the same data takes. The
// result is an estimate, since it rounds down and takes every item to cost the trial's average.
Output generate(size_t target_bytes, const Shape& shape) {
  const size_t world = shape.world ? world_entries_for(target_bytes) : 0;
  // Two small trial runs give the fixed part and the bytes per market item.
  constexpr size_t kTrial = 4000;
  // Both trials must use the same `world` as the final build, so that their difference is due to
  // market items alone.
  size_t base = to_lua(object({{"TalvonDB", talvon_db(0, world)}})).size();
  size_t trial = to_lua(object({{"TalvonDB", talvon_db(kTrial, world)}})).size();
  double per_item = static_cast<double>(trial - base) / kTrial;
  // With a base of 400,000 bytes and a trial of 1,200,000, an item costs 200 bytes, so a target of
  // 10,400,000 asks for 50,000 items. A target at or below the base gives none, and the file is
  // then as large as its fixed part; the test also keeps the unsigned subtraction from wrapping.
  size_t items = target_bytes > base
                     ? static_cast<size_t>(static_cast<double>(target_bytes - base) / per_item)
                     : 0;
  return build(items, world);
}

}  // namespace svgen

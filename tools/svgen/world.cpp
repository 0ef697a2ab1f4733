// The tracker addon's tables about the world, as the sightings reader walks
// them: gathering nodes, creatures, objective spots, quest rewards,
// trainers, rares, gear seen, bosses, recipe sources and item suffixes. A
// few entries of each are of a shape the reader must pass over (a kind in
// capitals, a position off the map, a player GUID), as real data has them.
#include "world.h"

namespace svgen {

namespace {

using namespace parts;

constexpr std::array<std::string_view, 4> kNodeKinds = {"herb", "ore", "fish", "Herb"};
// "vendor" is listed twice, so a uniform pick yields it two times in fourteen.
constexpr std::array<std::string_view, 14> kNpcKinds = {
    "ah",     "bank",   "mail",   "profession", "trainer", "inn",    "repair",
    "flight", "stable", "barber", "healer",     "vendor",  "vendor", "quest"};
constexpr std::array<std::string_view, 4> kRareKinds = {"rare", "rareelite", "worldboss", "elite"};

// Just 61 ids are possible, so larger tables put many entries on the same map.
int64_t map_id(Rng& r) {
  return r.range(1400, 1460);
}

// A position, now and then off the map or with a coordinate missing.
void place(Rng& r, Members& m) {
  // Leaving here omits both coordinates, so about three entries in a hundred have no position at
  // all.
  if (r.chance(3)) return;
  // Ordinary coordinates are odd thousandths from 0.001 to 0.999: a draw of 500 becomes 501 and
  // then 0.501. The fixed 1.25 lies outside that span.
  m.emplace_back("x", r.chance(2) ? Value(1.25) : floating(r, 0, 1, 3));
  m.emplace_back("y", floating(r, 0, 1, 3));
}

// The creature form carries npc as its sixth dash-separated field. About three in a hundred
// results are player GUIDs instead, and those drop npc entirely.
std::string creature_guid(Rng& r, int64_t npc) {
  if (r.chance(3)) return fmt::format("Player-{}-0{:X}", r.range(4000, 6000), r.range(1, 1 << 24));
  return fmt::format("Creature-0-{}-0-{}-{}-0000{:06X}", r.range(4000, 6000), r.range(1, 90), npc,
                     r.range(1, 1 << 24));
}

// The catalogue must not be empty: the range would then be 0 to -1, and its width of zero is used
// as a divisor. The same holds for item_id.
std::string link(Rng& r, const std::vector<Item>& cat) {
  return cat[static_cast<size_t>(r.range(0, static_cast<int64_t>(cat.size()) - 1))].link;
}

int64_t item_id(Rng& r, const std::vector<Item>& cat) {
  return cat[static_cast<size_t>(r.range(0, static_cast<int64_t>(cat.size()) - 1))].id;
}

// Entries spread over maps: map id -> list of entries.
template <class Make>
Value by_map(Rng& r, size_t n, Make make) {
  // The ordered map makes the output follow ascending map id whatever the draw order. A bucket
  // exists only once an entry is pushed into it, so no map gets an empty list. The map id is drawn
  // before make() runs, and make() draws from the same generator, so both take part in one fixed
  // sequence.
  std::map<int64_t, std::vector<Value>> maps;
  for (size_t i = 0; i < n; ++i) maps[map_id(r)].push_back(make());
  Members m;
  for (auto& [map, entries] : maps) m.emplace_back(std::to_string(map), list(std::move(entries)));
  return object(std::move(m));
}

Value nodes(Rng& r, size_t n, const std::vector<Item>& cat) {
  return by_map(r, n, [&] {
    Members m{{"kind", Value(r.pick(kNodeKinds))}};
    place(r, m);
    if (r.chance(80)) m.emplace_back("item", Value(item_id(r, cat)));
    return object(std::move(m));
  });
}

Value npcs(Rng& r, size_t n) {
  return by_map(r, n, [&] {
    Members m{{"npcID", Value(r.range(1, 230'000))}, {"name", Value(made_up_name(r, 3))}};
    place(r, m);
    if (r.chance(60)) m.emplace_back("kind", Value(r.pick(kNpcKinds)));
    return object(std::move(m));
  });
}

// Quest ids as table keys: distinct, spread wide.
std::set<int64_t> quest_ids(Rng& r, size_t n) {
  // Repeated draws are swallowed by the set, so the loop runs until n distinct ids exist. It can
  // only end while n is at most 90,000, the number of ids in the range.
  std::set<int64_t> ids;
  while (ids.size() < n) ids.insert(r.range(1, 90'000));
  return ids;
}

Value objective_spots(Rng& r, size_t n) {
  Members quests;
  for (int64_t quest : quest_ids(r, n)) {
    Members observed;
    // The bound is drawn anew at each test, which favours short lists. The first pass always
    // happens, the second follows with chance 2/3 and the third with 1/3 after that, so one, two
    // and three objectives come up in 1/3, 4/9 and 2/9 of quests. Drawing the bound once before
    // the loop would change this mix and all data drawn later.
    for (int i = 1; i <= r.range(1, 3); ++i) {
      std::vector<Value> spots;
      for (int s = 0; s < r.range(1, 6); ++s) {
        Members m{{"m", Value(map_id(r))}};
        place(r, m);
        spots.push_back(object(std::move(m)));
      }
      observed.emplace_back(std::to_string(i), list(std::move(spots)));
    }
    // The keys run from 1 without a gap, so numbered() turns them into an array here.
    quests.emplace_back(std::to_string(quest),
                        object({{"observed", numbered(std::move(observed))}}));
  }
  return object(std::move(quests));
}

Value quest_texts(Rng& r, size_t n, const std::vector<Item>& cat) {
  Members quests;
  for (int64_t quest : quest_ids(r, n)) {
    std::vector<Value> items;
    for (int i = 0; i < r.range(1, 4); ++i) {
      // About one reward in twenty gets plain bracketed text, which holds no item id, in place of
      // a chat link.
      Members m{{"l", Value(r.chance(95) ? link(r, cat) : std::string("[Lost Item]"))},
                {"c", Value(r.range(1, 5))}};
      if (r.chance(50)) m.emplace_back("ch", Value(r.range(0, 1)));
      items.push_back(object(std::move(m)));
    }
    quests.emplace_back(
        std::to_string(quest),
        object(
            {{"r", object({{"items", list(std::move(items))}, {"money", Value(r.range(0, 9000))}})},
             {"title", Value(fmt::format("The {} of {}", r.pick(kNouns), made_up_name(r, 2)))}}));
  }
  return object(std::move(quests));
}

Value trainer_entry(Rng& r) {
  Members m;
  if (r.chance(95)) m.emplace_back("id", Value(r.range(1, 30'000)));
  m.emplace_back("name", Value(fmt::format("{} {}", r.pick(kAdjectives), r.pick(kNouns))));
  if (r.chance(70)) m.emplace_back("rank", Value(fmt::format("Rank {}", r.range(1, 9))));
  m.emplace_back("cost", Value(r.range(0, 90'000)));
  m.emplace_back("level", Value(r.range(1, 60)));
  return object(std::move(m));
}

Value preparation_trainers(Rng& r, size_t n) {
  std::vector<Value> trainers;
  for (size_t i = 0; i < n; ++i) {
    std::vector<Value> services;
    // The bound is redrawn here too: the first ten passes always succeed and a forty-first never
    // does, so a trainer has 10 to 40 services, with lists near 40 very rare.
    for (int s = 0; s < r.range(10, 40); ++s) services.push_back(trainer_entry(r));
    Members m{{"npcID", Value(r.range(1, 230'000))},
              {"name", Value(made_up_name(r, 3))},
              {"services", list(std::move(services))}};
    if (r.chance(80)) m.emplace_back("map", Value(map_id(r)));
    place(r, m);
    trainers.push_back(object(std::move(m)));
  }
  return list(std::move(trainers));
}

Value trainer_windows(Rng& r, size_t n) {
  Members classes;
  for (std::string_view c : kClasses) {
    std::vector<Value> entries;
    // Drawn once per class, so the creature GUIDs in all of a class's rows carry the same id.
    const int64_t npc = r.range(1, 230'000);
    for (size_t i = 0; i < n; ++i) {
      Value e = trainer_entry(r);
      Members m;
      // The fields are copied into a fresh member list so that the GUID can be appended after
      // those trainer_entry chose, including when it left out the id or rank.
      for (const json::Member& f : e.as_object()) m.emplace_back(f.key(), f.value());
      m.emplace_back("npc", Value(creature_guid(r, npc)));
      entries.push_back(object(std::move(m)));
    }
    classes.emplace_back(std::string(c), list(std::move(entries)));
  }
  return object(std::move(classes));
}

Value rares(Rng& r, size_t n) {
  Members m;
  for (size_t i = 0; i < n; ++i) {
    Members rare{{"guid", Value(creature_guid(r, r.range(1, 230'000)))},
                 {"mapID", Value(map_id(r))},
                 {"kind", Value(r.pick(kRareKinds))},
                 {"level", Value(r.range(0, 63))}};
    place(r, rare);
    m.emplace_back(made_up_name(r, 3) + " " + made_up_name(r, 2), object(std::move(rare)));
  }
  return object(std::move(m));
}

Value gear_seen(Rng& r, size_t n) {
  Members items;
  std::set<int64_t> ids;
  while (ids.size() < n) ids.insert(r.range(100, 215'000));
  // The set is walked in ascending order, so the keys come out sorted by id. Each entry then lists
  // one to three sightings, and the kind decides which other fields are present.
  for (int64_t id : ids) {
    std::vector<Value> seen;
    for (int s = 0; s < r.range(1, 3); ++s) {
      if (r.chance(70)) {
        seen.push_back(object({{"kind", Value("vendor")},
                               {"npcID", Value(r.range(1, 230'000))},
                               {"price", Value(r.range(0, 500'000))}}));
      } else {
        seen.push_back(object({{"kind", Value("quest")}, {"questID", Value(r.range(1, 90'000))}}));
      }
    }
    items.emplace_back(std::to_string(id), list(std::move(seen)));
  }
  return object(std::move(items));
}

Value bosses(Rng& r, size_t n, const std::vector<Item>& cat) {
  std::vector<Value> out;
  for (size_t i = 0; i < n; ++i) {
    Members seen;
    std::set<int64_t> ids;
    // The first test can draw 0, which leaves the boss with no items seen. Repeated ids collapse
    // in the set, so there may be fewer items than passes, and at most twelve.
    for (int s = 0; s < r.range(0, 12); ++s) ids.insert(item_id(r, cat));
    for (int64_t id : ids) seen.emplace_back(std::to_string(id), Value(r.range(1, 9)));
    out.push_back(object({{"id", Value(r.range(600, 3000))},
                          {"kills", Value(r.range(0, 40))},
                          {"seen", object(std::move(seen))}}));
  }
  return list(std::move(out));
}

// n must not exceed the 28,001 ids in the range or the loop cannot finish. The caller's cap of
// 20,000 also keeps it from slowing down on repeats as the range fills up.
Value recipe_sources(Rng& r, size_t n) {
  Members m;
  std::set<int64_t> ids;
  while (ids.size() < n) ids.insert(r.range(2000, 30'000));
  for (int64_t id : ids) {
    m.emplace_back(std::to_string(id),
                   object({{"text", Value(fmt::format("Vendor: {} <{}>", made_up_name(r, 3),
                                                      r.pick(kProfessions)))}}));
  }
  return object(std::move(m));
}

// Ids come from the catalogue alone, so it must hold at least n distinct items for the loop to
// end.
Value suffixes(Rng& r, size_t n, const std::vector<Item>& cat) {
  Members m;
  std::set<int64_t> ids;
  while (ids.size() < n) ids.insert(item_id(r, cat));
  for (int64_t id : ids) {
    Members per_item;
    std::set<int64_t> suffix_ids;
    // The range crosses zero, so negative suffix ids occur as keys as well as positive ones.
    for (int s = 0; s < r.range(1, 4); ++s) suffix_ids.insert(r.range(-120, 2200));
    for (int64_t suffix : suffix_ids) {
      per_item.emplace_back(std::to_string(suffix),
                            object({{"name", Value(std::string(r.pick(kSuffixes)))}}));
    }
    m.emplace_back(std::to_string(id), object(std::move(per_item)));
  }
  return object(std::move(m));
}

}  // namespace

Members world_tables(size_t entries, const std::vector<Item>& cat) {
  // A generator of its own makes the result depend on nothing but the entry count and the
  // catalogue. The tables below share it, and a braced list is evaluated from left to right, so
  // moving, adding or resizing one table changes the data of those after it.
  Rng r(kSeed ^ 0x3071D);
  // Most entries are creatures and nodes, as in a player's file.
  const size_t n = std::max<size_t>(entries, 100);
  // The floor of 100 and the minimums below keep every table filled: at n = 100 there are 30
  // nodes, 3 quests with spots and 1 rare, while n / 400 would give 0 trainers and is raised to 2.
  // The trainer count applies per class, so 4 means 36 rows.
  return {
      {"nodes", nodes(r, n * 3 / 10, cat)},
      {"npcs", npcs(r, n * 3 / 10)},
      {"objSpots", objective_spots(r, n / 30)},
      {"questText", quest_texts(r, n / 30, cat)},
      {"preparationTrainers", preparation_trainers(r, std::max<size_t>(n / 400, 2))},
      {"trainer", trainer_windows(r, std::max<size_t>(n / 200, 4))},
      {"rares", rares(r, n / 60)},
      {"gearSeen", gear_seen(r, n / 12)},
      {"bosses", bosses(r, std::max<size_t>(n / 200, 4), cat)},
      {"recipeSources", recipe_sources(r, std::min<size_t>(n / 30, 20'000))},
      {"suffixes", suffixes(r, std::min<size_t>(n / 30, 2'500), cat)},
  };
}

Members linked_flights(size_t n, const std::vector<std::string>& names) {
  Members out;
  // Beyond needing two ends for a flight, this keeps an empty list from reaching range(0, -1),
  // which would divide by zero.
  if (names.size() < 2) return out;
  Rng r(kSeed ^ 0xF117);
  const auto last = static_cast<int64_t>(names.size()) - 1;
  for (size_t i = 0; i < n; ++i) {
    const std::string& from = names[static_cast<size_t>(r.range(0, last))];
    const std::string& to = names[static_cast<size_t>(r.range(0, last))];
    out.emplace_back(fmt::format("{} > {}", from, to), Value(r.range(20, 600)));
  }
  return out;
}

}  // namespace svgen

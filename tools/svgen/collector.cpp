// The collector addon's SavedVariables: its sightings table with facts of
// every common kind, the entries kept from earlier client versions, and its
// trophy table.
#include <functional>

#include "parts.h"
#include "svgen.h"

namespace svgen {

namespace {

using namespace parts;

constexpr std::string_view kInstall = "5eed7a170db000015eed7a170db00001";
constexpr std::array<std::string_view, 6> kServices = {"auction", "bank",    "flight",
                                                       "inn",     "trainer", "repair"};

// Adds a position to a fact. The caller's members are built before this runs, so x and y are drawn
// last and stand last in the object.
Value at(Rng& r, Members m) {
  m.emplace_back("x", floating(r, 0, 1, 3));
  m.emplace_back("y", floating(r, 0, 1, 3));
  return object(std::move(m));
}

// Also supplies the ids that key the pending and collected trophies, so its span limits how many
// distinct trophies there can be.
int64_t npc(Rng& r) {
  return r.range(1, 230'000);
}
// The same span item_ids in generate.cpp uses for counts up to 53,750.
int64_t item(Rng& r) {
  return r.range(100, 215'000);
}
int64_t quest(Rng& r) {
  return r.range(1, 90'000);
}
// Only 61 different maps, so many facts share one.
int64_t map(Rng& r) {
  return r.range(1400, 1460);
}

using Maker = Value (*)(Rng&);

// One maker per kind; creatures, drops, loot and vendors come up most, as
// in a player's file.
const std::array<Maker, 28> kMakers = {
    [](Rng& r) {
      // The makers capture nothing, which lets each lambda convert to the plain function pointer
      // Maker. Draws inside the braces happen from left to right, so reordering members also
      // changes which numbers they get.
      return at(r, {{"k", Value("npc")}, {"npc", Value(npc(r))}, {"map", Value(map(r))}});
    },
    [](Rng& r) {
      // The same maker again: facts() picks by position, so a second entry gives "npc" two of the
      // 28 places. "drop" has two as well, one for each value of `from`; the other kinds have one.
      return at(r, {{"k", Value("npc")}, {"npc", Value(npc(r))}, {"map", Value(map(r))}});
    },
    [](Rng& r) {
      return object({{"k", Value("drop")},
                     {"from", Value("npc")},
                     {"id", Value(npc(r))},
                     {"item", Value(item(r))}});
    },
    [](Rng& r) {
      // Object ids have a wider span than npc() gives, so `id` can be read only together with
      // `from`.
      return object({{"k", Value("drop")},
                     {"from", Value("object")},
                     {"id", Value(r.range(1, 500'000))},
                     {"item", Value(item(r))}});
    },
    [](Rng& r) {
      // The two counts are drawn separately, so neither bounds the other.
      return object({{"k", Value("loot")},
                     {"from", Value("npc")},
                     {"id", Value(npc(r))},
                     {"opens", Value(r.range(1, 40))},
                     {"items", Value(r.range(1, 90))}});
    },
    [](Rng& r) {
      return object({{"k", Value("vendor")},
                     {"npc", Value(npc(r))},
                     {"item", Value(item(r))},
                     {"price", Value(r.range(1, 900'000))}});
    },
    [](Rng& r) {
      return at(r, {{"k", Value("node")},
                    {"kind", Value(r.chance(50) ? "herb" : "ore")},
                    {"map", Value(map(r))}});
    },
    [](Rng& r) {
      return at(
          r, {{"k", Value("area")}, {"map", Value(map(r))}, {"name", Value(made_up_name(r, 3))}});
    },
    [](Rng& r) {
      // The smallest kind of fact, with nothing but the item id beside its kind.
      return object({{"k", Value("item")}, {"item", Value(item(r))}});
    },
    [](Rng& r) {
      return object({{"k", Value("quest_done")},
                     {"quest", Value(quest(r))},
                     {"level", Value(r.range(1, 60))}});
    },
    [](Rng& r) {
      return at(r, {{"k", Value("quest_spot")},
                    {"quest", Value(quest(r))},
                    {"i", Value(r.range(1, 4))},
                    {"map", Value(map(r))}});
    },
    [](Rng& r) {
      return object({{"k", Value("quest_start")},
                     {"quest", Value(quest(r))},
                     {"by", Value("npc")},
                     {"id", Value(npc(r))}});
    },
    [](Rng& r) {
      return object({{"k", Value("quest_end")},
                     {"quest", Value(quest(r))},
                     {"by", Value("npc")},
                     {"id", Value(npc(r))}});
    },
    [](Rng& r) {
      // Both ids are drawn on their own, so the chain follows no real quest order.
      return object(
          {{"k", Value("quest_after")}, {"quest", Value(quest(r))}, {"after", Value(quest(r))}});
    },
    [](Rng& r) {
      return object({{"k", Value("quest_objectives")}, {"quest", Value(quest(r))}});
    },
    [](Rng& r) {
      return object({{"k", Value("flight_node")},
                     {"node", Value(r.range(1, 700))},
                     {"name", Value(made_up_name(r, 3))}});
    },
    [](Rng& r) {
      // The ends share the span of the "flight_node" ids but are not looked up there: a cost may
      // name a node that has no fact of its own.
      return object({{"k", Value("flight_cost")},
                     {"from", Value(r.range(1, 700))},
                     {"to", Value(r.range(1, 700))},
                     {"cost", Value(r.range(10, 9000))}});
    },
    [](Rng& r) {
      // The span runs through zero, so negative suffixes occur and a reader has to take signed
      // numbers.
      return object({{"k", Value("item_suffix")},
                     {"item", Value(item(r))},
                     {"suffix", Value(r.range(-120, 2200))}});
    },
    [](Rng& r) {
      return object(
          {{"k", Value("service")}, {"npc", Value(npc(r))}, {"service", Value(r.pick(kServices))}});
    },
    [](Rng& r) {
      // The rank is text such as "Rank 3", not a number.
      return object({{"k", Value("trainer")},
                     {"npc", Value(npc(r))},
                     {"spell", Value(r.range(1, 30'000))},
                     {"name", Value(made_up_name(r, 3))},
                     {"rank", Value(fmt::format("Rank {}", r.range(1, 9)))}});
    },
    [](Rng& r) {
      return object({{"k", Value("kill_xp")},
                     {"npc", Value(npc(r))},
                     {"level", Value(r.range(1, 63))},
                     {"plevel", Value(r.range(1, 60))},
                     {"xp", Value(r.range(1, 900))},
                     {"n", Value(r.range(1, 30))}});
    },
    [](Rng& r) {
      return object({{"k", Value("encounter")},
                     {"encounter", Value(r.range(600, 3000))},
                     {"difficulty", Value(r.range(1, 4))},
                     {"kills", Value(r.range(1, 20))},
                     {"wipes", Value(r.range(1, 20))}});
    },
    [](Rng& r) {
      return object({{"k", Value("boss_loot")},
                     {"encounter", Value(r.range(600, 3000))},
                     {"item", Value(item(r))},
                     {"n", Value(r.range(1, 5))}});
    },
    [](Rng& r) {
      return at(r, {{"k", Value("entrance")},
                    {"instance", Value(r.range(30, 800))},
                    {"map", Value(map(r))}});
    },
    [](Rng& r) {
      // The source is one line of text with the name built in, unlike the "vendor" fact, which has
      // separate fields.
      return object({{"k", Value("recipe_source")},
                     {"recipe", Value(r.range(2000, 30'000))},
                     {"text", Value(fmt::format("Vendor: {}", made_up_name(r, 3)))}});
    },
    [](Rng& r) {
      return object({{"k", Value("quest_accept")},
                     {"quest", Value(quest(r))},
                     {"class", Value(r.range(1, 9))},
                     {"race", Value(r.range(1, 8))},
                     {"level", Value(r.range(1, 60))}});
    },
    [](Rng& r) {
      return object(
          {{"k", Value("quest_reward")}, {"quest", Value(quest(r))}, {"item", Value(item(r))}});
    },
    [](Rng& r) {
      return object({{"k", Value("trophy_pending")}, {"npc", Value(npc(r))}});
    },
};

// Each fact wraps a maker's object in "d" and may add "c", the key of one of the given characters.
// Some facts go without "c" even when keys exist. With no keys, the && stops before chance() is
// called, so no random number is spent on it.
std::vector<Value> facts(Rng& r, size_t n, const std::vector<std::string>& keys) {
  std::vector<Value> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    // The top is size() - 1, so the index stays inside the table and follows its length when
    // makers are added or removed.
    Value d = kMakers[static_cast<size_t>(r.range(0, kMakers.size() - 1))](r);
    Members f{{"d", std::move(d)}};
    if (!keys.empty() && r.chance(90))
      f.emplace_back(
          "c", Value(keys[static_cast<size_t>(r.range(0, static_cast<int64_t>(keys.size()) - 1))]));
    out.push_back(object(std::move(f)));
  }
  return out;
}

// Only the build differs between clients, and it is stored as text, not as a number.
Value client(std::string_view build) {
  return object({{"version", Value("1.15.4")},
                 {"build", Value(std::string(build))},
                 {"locale", Value("enUS")},
                 {"region", Value(1)},
                 {"ruleset", Value("classic")}});
}

}  // namespace

// One generator runs through the whole function, so adding, removing or moving a draw changes
// everything made after it. The characters come first because the facts refer to their keys.
Output collector(const CollectorShape& shape) {
  // Mixing a constant into the shared seed gives this file a random stream apart from the ones in
  // generate.cpp.
  Rng r(kSeed ^ 0xC011EC7);
  Members characters;
  std::vector<std::string> keys;
  for (size_t c = 0; c < shape.characters; ++c) {
    const std::string name = made_up_name(r, static_cast<int>(r.range(2, 3)));
    // Kept beside the members because `characters` is moved away further down, while facts() still
    // needs the keys.
    keys.push_back(fmt::format("{}-Stonemaul", name));
    characters.emplace_back(keys.back(),
                            object({{"name", Value(name)},
                                    {"level", Value(r.range(1, 60))},
                                    {"class", Value(r.range(1, 9))},
                                    {"race", Value(r.range(1, 8))},
                                    {"faction", Value(r.chance(50) ? "Alliance" : "Horde")},
                                    {"ruleset", Value("classic")}}));
  }
  // Filled before the current facts are drawn, so changing the number or size of the older entries
  // also changes the current ones.
  std::vector<Value> older;
  for (size_t o = 0; o < shape.older; ++o) {
    // Each entry gets its own build by counting up: "50000", then "50001". The facts name the same
    // characters as the current ones do.
    older.push_back(object({{"client", client(fmt::format("{}", 50'000 + o))},
                            {"facts", list(facts(r, shape.older_facts, keys))}}));
  }
  // The braces evaluate in order: `seq` is drawn before the facts, and `characters` is moved from
  // only after the keys were copied out.
  const Value sightings = object({{"v", Value(1)},
                                  {"id", Value(kInstall)},
                                  {"seq", Value(r.range(1, 5'000))},
                                  {"client", client("58238")},
                                  {"characters", object(std::move(characters))},
                                  {"facts", list(facts(r, shape.facts, keys))},
                                  {"older", list(std::move(older))}});

  // Keyed by NPC id written as text, like `collected` below, but the ids are drawn one by one
  // rather than gathered in a set first.
  Members pending;
  for (size_t i = 0; i < shape.pending; ++i) {
    pending.emplace_back(std::to_string(npc(r)), object({{"name", Value(made_up_name(r, 3))},
                                                         {"zone", Value(r.pick(kZones))},
                                                         {"kills", Value(r.range(1, 50))}}));
  }
  Members collected;
  // Draws until enough different ids are held, repeats being dropped by the set. shape.trophies
  // must therefore not exceed the 230,000 values npc() can give, or the loop could not end.
  std::set<int64_t> trophies;
  while (trophies.size() < shape.trophies) trophies.insert(npc(r));
  // The set is walked in rising numeric order, so the next draws are spent in that order and not
  // in the order the ids were found.
  for (int64_t t : trophies) {
    // Falls between kNow and 90 times 86'400 after it, never before kNow.
    collected.emplace_back(std::to_string(t), object({{"at", Value(kNow + r.range(0, 86'400 * 90))},
                                                      {"kills", Value(r.range(1, 99))}}));
  }
  const Value db = object({{"schemaVersion", Value(1)},
                           {"pending", object(std::move(pending))},
                           {"collected", object(std::move(collected))}});

  // Both texts are written from the same tree, so a parser's reading of the Lua can be held
  // against the JSON or the globals.
  Output out;
  out.globals = object({{"WowQuillorySightings", sightings}, {"WowQuilloryDB", db}});
  out.lua = to_lua(out.globals);
  out.json = json::to_string(out.globals);
  return out;
}

}  // namespace svgen

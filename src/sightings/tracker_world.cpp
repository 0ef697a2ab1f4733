// The tracker addon's tables about the world: gathering nodes, creatures and
// their services, quest objective places and rewards, trainers, rare
// creatures, gear seen for sale or as quest rewards, bosses and their loot,
// recipe sources and item suffixes. And the reader of a whole `TalvonDB`.
#include <array>
#include <utility>

#include "sheet/sheet.h"
#include "sightings/source.h"
#include "sightings/tracker.h"
#include "sightings/tracker_rows.h"
#include "sightings/values.h"

namespace sightings {

namespace tracker {

std::optional<Position> position(const json::Value& x, const json::Value& y) {
  const auto px = x.as_number();
  const auto py = y.as_number();
  if (!px || !py || *px < 0 || *px > 1 || *py < 0 || *py > 1) return std::nullopt;
  return Position{*px, *py};
}

std::optional<int64_t> positive(const json::Value& v) {
  const auto n = v.as_int();
  if (!n || *n < 1) return std::nullopt;
  return n;
}

std::optional<int64_t> non_negative(const json::Value& v) {
  const auto n = v.as_int();
  if (!n || *n < 0) return std::nullopt;
  return n;
}

namespace {

using Rows = std::vector<json::Value>;

// The `x` and `y` of a row, which sort after every other member.
json::Value finish_at(Row& r, Position at) {
  r.add("x", at.x).add("y", at.y);
  return r.done();
}

json::Value service_row(int64_t npc, std::string_view service) {
  return Row("service").add("npc", npc).add("service", service).done();
}

// A creature met by talking to it, where it stood.
void talk_row(int64_t npc, int64_t map, Position at, const json::Value& name, Rows& rows) {
  Row r("npc");
  r.add("how", "talk").add("map", map).maybe("name", text(name)).add("npc", npc);
  rows.push_back(finish_at(r, at));
}

// 1: gathering nodes, map id -> any -> {kind, x, y, item}.
void nodes(const json::Value& table, Rows& rows) {
  each_entry(table, [&](std::string_view key, const json::Value& spots) {
    const auto map = key_id(key);
    if (!map) return;
    each_entry(spots, [&](std::string_view, const json::Value& spot) {
      const auto kind = spot["kind"].as_string();
      if (!kind || (*kind != "herb" && *kind != "ore" && *kind != "fish")) return;
      const auto at = position(spot["x"], spot["y"]);
      if (!at) return;
      Row r("node");
      r.maybe("item", id(spot["item"])).add("kind", *kind).add("map", *map);
      rows.push_back(finish_at(r, *at));
    });
  });
}

// The services a creature's kind names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kServices = {{
    {"ah", "auction"},
    {"bank", "bank"},
    {"mail", "mail"},
    {"profession", "trainer"},
    {"trainer", "trainer"},
    {"inn", "inn"},
    {"repair", "repair"},
    {"flight", "flight"},
    {"stable", "stable"},
    {"barber", "barber"},
    {"healer", "healer"},
}};

std::optional<std::string_view> service_of(const json::Value& kind) {
  const auto k = kind.as_string();
  if (!k) return std::nullopt;
  for (const auto& [name, service] : kServices) {
    if (*k == name) return service;
  }
  return std::nullopt;
}

// 2: creatures, map id -> any -> {npcID, x, y, name, kind}.
void npcs(const json::Value& table, Rows& rows) {
  each_entry(table, [&](std::string_view key, const json::Value& creatures) {
    const auto map = key_id(key);
    if (!map) return;
    each_entry(creatures, [&](std::string_view, const json::Value& c) {
      const auto npc = id(c["npcID"]);
      if (!npc) return;
      if (const auto at = position(c["x"], c["y"])) talk_row(*npc, *map, *at, c["name"], rows);
      if (const auto service = service_of(c["kind"])) rows.push_back(service_row(*npc, *service));
    });
  });
}

// 3: quest objective places, quest id -> {observed = index -> any -> {m, x, y}}.
void objective_spots(const json::Value& table, Rows& rows) {
  each_entry(table, [&](std::string_view key, const json::Value& quest_spots) {
    const auto quest = key_id(key);
    if (!quest) return;
    each_entry(quest_spots["observed"], [&](std::string_view index, const json::Value& spots) {
      const auto i = key_id(index);
      if (!i) return;
      each_entry(spots, [&](std::string_view, const json::Value& spot) {
        const auto map = id(spot["m"]);
        const auto at = position(spot["x"], spot["y"]);
        if (!map || !at) return;
        Row r("quest_spot");
        r.add("i", *i).add("map", *map).add("quest", *quest);
        rows.push_back(finish_at(r, *at));
      });
    });
  });
}

// 4: quest rewards, quest id -> {r = {items = any -> {l, c, ch}}}.
void quest_texts(const json::Value& table, Rows& rows) {
  each_entry(table, [&](std::string_view key, const json::Value& quest_text) {
    const auto quest = key_id(key);
    if (!quest) return;
    each_entry(quest_text["r"]["items"], [&](std::string_view, const json::Value& reward) {
      const auto item = sheet::link_item_id(reward["l"].as_string());
      if (!item) return;
      const json::Value& ch = reward["ch"];
      std::optional<bool> choice = ch.as_bool();
      if (const auto n = ch.as_int()) choice = *n != 0;
      rows.push_back(Row("quest_reward")
                         .maybe("choice", choice)
                         .add("item", *item)
                         .maybe("n", positive(reward["c"]))
                         .add("quest", *quest)
                         .done());
    });
  });
}

void trainer_rows(int64_t npc, const json::Value& entries, Rows& rows) {
  each_entry(entries, [&](std::string_view, const json::Value& entry) {
    if (auto row = trainer_fact(npc, entry)) rows.push_back(std::move(*row));
  });
}

// 5: trainers met while preparing, any -> {npcID, map, x, y, name, services}.
void preparation_trainers(const json::Value& table, Rows& rows) {
  each_entry(table, [&](std::string_view, const json::Value& t) {
    const auto npc = id(t["npcID"]);
    if (!npc) return;
    const auto map = id(t["map"]);
    const auto at = position(t["x"], t["y"]);
    if (map && at) talk_row(*npc, *map, *at, t["name"], rows);
    rows.push_back(service_row(*npc, "trainer"));
    trainer_rows(*npc, t["services"], rows);
  });
}

// 6: trainer windows, any -> any -> trainer entry with the trainer's GUID.
void trainer_windows(const json::Value& table, Rows& rows) {
  each_entry(table, [&](std::string_view, const json::Value& inner) {
    each_entry(inner, [&](std::string_view, const json::Value& entry) {
      const auto npc = npc_of_guid(entry["npc"]);
      if (!npc) return;
      if (auto row = trainer_fact(*npc, entry)) rows.push_back(std::move(*row));
    });
  });
}

// The classes of rare creature a name plate shows.
std::optional<std::string_view> rare_class(const json::Value& kind) {
  const auto k = kind.as_string();
  if (k && (*k == "rare" || *k == "rareelite" || *k == "worldboss")) return k;
  return std::nullopt;
}

// 10: rare creatures, name -> {guid, mapID, x, y, kind, level}.
void rares(const json::Value& table, Rows& rows) {
  each_entry(table, [&](std::string_view name, const json::Value& rare) {
    const auto npc = npc_of_guid(rare["guid"]);
    const auto map = id(rare["mapID"]);
    const auto at = position(rare["x"], rare["y"]);
    if (!npc || !map || !at) return;
    Row r("npc");
    r.maybe("cls", rare_class(rare["kind"]))
        .add("how", "plate")
        .maybe("level", positive(rare["level"]))
        .add("map", *map)
        .maybe("name", key_text(name))
        .add("npc", *npc);
    rows.push_back(finish_at(r, *at));
  });
}

// 11: gear seen, item id -> any -> {kind, npcID, questID, price}.
void gear_seen(const json::Value& table, Rows& rows) {
  each_entry(table, [&](std::string_view key, const json::Value& seen_list) {
    const auto item = key_id(key);
    if (!item) return;
    each_entry(seen_list, [&](std::string_view, const json::Value& seen) {
      const auto kind = seen["kind"].as_string();
      if (kind == "vendor") {
        const auto npc = id(seen["npcID"]);
        if (!npc) return;
        rows.push_back(Row("vendor")
                           .add("item", *item)
                           .add("npc", *npc)
                           .maybe("price", non_negative(seen["price"]))
                           .done());
      } else if (kind == "quest") {
        const auto quest = id(seen["questID"]);
        if (!quest) return;
        rows.push_back(Row("quest_reward").add("item", *item).add("quest", *quest).done());
      }
    });
  });
}

// 12: bosses, any -> {id, kills, seen = item id -> count}.
void bosses(const json::Value& table, Rows& rows) {
  each_entry(table, [&](std::string_view, const json::Value& boss) {
    const auto encounter = id(boss["id"]);
    if (!encounter) return;
    if (const auto kills = positive(boss["kills"])) {
      rows.push_back(Row("encounter").add("encounter", *encounter).add("kills", *kills).done());
    }
    each_entry(boss["seen"], [&](std::string_view key, const json::Value& count) {
      const auto item = key_id(key);
      const auto n = positive(count);
      if (!item || !n) return;
      rows.push_back(
          Row("boss_loot").add("encounter", *encounter).add("item", *item).add("n", *n).done());
    });
  });
}

// 13: recipe sources, recipe id -> {text}.
void recipe_sources(const json::Value& table, Rows& rows) {
  each_entry(table, [&](std::string_view key, const json::Value& source) {
    const auto recipe = key_id(key);
    const auto said = text(source["text"]);
    if (!recipe || !said) return;
    rows.push_back(Row("recipe_source").add("recipe", *recipe).add("text", *said).done());
  });
}

// 14: item suffixes, item id -> suffix id -> {name}. Suffix ids may be 0 or
// negative.
void suffixes(const json::Value& table, Rows& rows) {
  each_entry(table, [&](std::string_view key, const json::Value& item_suffixes) {
    const auto item = key_id(key);
    if (!item) return;
    each_entry(item_suffixes, [&](std::string_view suffix_key, const json::Value& suffix) {
      const auto n = whole_number(suffix_key);
      if (!n) return;
      rows.push_back(Row("item_suffix")
                         .add("item", *item)
                         .maybe("name", text(suffix["name"]))
                         .add("suffix", *n)
                         .done());
    });
  });
}

}  // namespace

}  // namespace tracker

std::optional<int64_t> npc_of_guid(const json::Value& guid) {
  const auto s = guid.as_string();
  if (!s) return std::nullopt;
  // The parts up to the sixth, and whether a seventh follows.
  std::array<std::string_view, 6> parts;
  std::string_view rest = *s;
  for (size_t i = 0; i < parts.size(); ++i) {
    const size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;  // fewer than seven parts
    parts[i] = rest.substr(0, dash);
    rest.remove_prefix(dash + 1);
  }
  if (parts[0] != "Creature" && parts[0] != "Vehicle") return std::nullopt;
  const auto npc = whole_number(parts[5]);
  if (!npc || *npc < 1) return std::nullopt;
  return npc;
}

std::optional<json::Value> trainer_fact(int64_t npc, const json::Value& entry) {
  const auto spell = id(entry["id"]);
  const auto name = text(entry["name"]);
  if (!spell && !name) return std::nullopt;
  return tracker::Row("trainer")
      .maybe("cost", tracker::non_negative(entry["cost"]))
      .maybe("level", tracker::non_negative(entry["level"]))
      .maybe("name", name)
      .add("npc", npc)
      .maybe("rank", text(entry["rank"]))
      .add("spell", spell.value_or(0))
      .done();
}

Source from_talvon(const json::Value& data, std::string_view install) {
  using namespace tracker;
  Source out{.install = std::string(install),
             .client = client_of(data["client"]),
             .source = std::string(TALVON)};
  if (!data.is_object()) return out;
  Rows& rows = out.rows;
  nodes(data["nodes"], rows);
  npcs(data["npcs"], rows);
  objective_spots(data["objSpots"], rows);
  quest_texts(data["questText"], rows);
  preparation_trainers(data["preparationTrainers"], rows);
  trainer_windows(data["trainer"], rows);
  // The node names the flight paths give link the masters and the flight
  // times to their nodes.
  NodeNames names;
  flight_paths_and_routes(data["characters"], names, rows);
  guide_services(data["characters"], names, rows);
  flight_times(data["flights"], names, rows);
  tracker::rares(data["rares"], rows);
  gear_seen(data["gearSeen"], rows);
  bosses(data["bosses"], rows);
  recipe_sources(data["recipeSources"], rows);
  suffixes(data["suffixes"], rows);
  tracker::markets(data["markets"], rows);
  out.characters = tracker::characters(data["characters"]);
  return out;
}

}  // namespace sightings

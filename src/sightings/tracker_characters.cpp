// The tracker addon's tables bound to characters and to the flight network:
// flight paths, quest routes, guide services, flight times; the auction
// scans; and the characters the source carries.
#include <algorithm>
#include <tuple>

#include "sightings/tracker_rows.h"
#include "sightings/values.h"
#include "text/text.h"

namespace sightings::tracker {

namespace {

using Rows = std::vector<json::Value>;

// The key a character's rows and character object go by: its full name, or
// its name.
std::optional<std::string_view> display_key(const json::Value& character) {
  const json::Value& identity = character["identity"];
  if (auto full = text(identity["fullName"])) return full;
  return text(identity["name"]);
}

// The node of a flight path name, as the masters and flight times give it.
std::optional<int64_t> node_named(const NodeNames& names, std::string_view name) {
  const auto it = names.find(text::trim(name));
  if (it == names.end()) return std::nullopt;
  return it->second;
}

// One step of a quest route: {role, quest, ?, ?, map, x, y} as a Lua list.
void route_step(const json::Value& step, std::optional<std::string_view> by, Rows& rows) {
  const auto what = nth(step, 1).as_string();
  std::string_view role;
  if (what == "t") {
    role = "start";
  } else if (what == "h") {
    role = "end";
  } else {
    return;
  }
  const auto quest = id(nth(step, 2));
  const auto map = id(nth(step, 5));
  const auto at = position(nth(step, 6), nth(step, 7));
  if (!quest || !map || !at) return;
  rows.push_back(Row("quest_place")
                     .add("map", *map)
                     .add("quest", *quest)
                     .add("role", role)
                     .maybe("seen_by", by)
                     .add("x", at->x)
                     .add("y", at->y)
                     .done());
}

// The faction of a market scan: Alliance first, then Horde, named by the
// end of its key or by its `faction`.
std::optional<std::string_view> scan_faction(std::string_view key, const json::Value& scan) {
  for (std::string_view faction : {"Alliance", "Horde"}) {
    const bool in_key = key.size() > faction.size() && key.ends_with(faction) &&
                        key[key.size() - faction.size() - 1] == '|';
    if (in_key || scan["faction"].as_string() == faction) return faction;
  }
  return std::nullopt;
}

// Only the most traded items of a scan become rows.
constexpr size_t kScanItems = 500;

struct Traded {
  int64_t auctions;
  int64_t item;
  const json::Value* entry;
};

// Most auctions first, then the lower item id.
bool more_traded(const Traded& a, const Traded& b) {
  return std::tie(b.auctions, a.item) < std::tie(a.auctions, b.item);
}

void scan_rows(std::string_view key, const json::Value& scan, Rows& rows) {
  if (scan["fullScan"].as_bool() != true) return;
  const auto faction = scan_faction(key, scan);
  const auto realm = text(scan["realm"]);
  if (!faction || !realm) return;
  std::optional<int64_t> day;
  if (const auto at = non_negative(scan["scannedAt"])) day = *at / 86'400;

  std::vector<Traded> items;
  items.reserve(scan["items"].size());
  each_entry(scan["items"], [&](std::string_view item_key, const json::Value& entry) {
    if (const auto item = key_id(item_key))
      items.push_back({entry["auctions"].as_int().value_or(0), *item, &entry});
  });
  // A full scan may hold many thousand items: pick the first 500 of the
  // order without sorting the rest.
  if (items.size() > kScanItems) {
    std::nth_element(items.begin(), items.begin() + kScanItems, items.end(), more_traded);
    items.resize(kScanItems);
  }
  std::sort(items.begin(), items.end(), more_traded);

  for (const Traded& t : items) {
    const json::Value& entry = *t.entry;
    const auto min = positive(entry["min"]);
    if (!min) continue;
    rows.push_back(Row("auction")
                       .maybe("day", day)
                       .add("faction", *faction)
                       .add("item", t.item)
                       .maybe("median", entry["median"].as_int())
                       .add("min", *min)
                       .maybe("qty", entry["qty"].as_int())
                       .add("ruleset", *realm)
                       .done());
  }
}

}  // namespace

// 7: each character's flight paths (which fill the node-name map) and its
// quest route.
void flight_paths_and_routes(const json::Value& characters, NodeNames& names, Rows& rows) {
  each_entry(characters, [&](std::string_view, const json::Value& character) {
    const auto by = display_key(character);
    each_entry(character["flightPaths"], [&](std::string_view key, const json::Value& path) {
      const auto node = key_id(key);
      if (!node) return;
      const auto name = text(path["name"]);
      if (name) {
        // The flight path met last names the node.
        names.insert_or_assign(std::string(*name), *node);
      }
      rows.push_back(Row("flight_node").maybe("name", name).add("node", *node).done());
    });
    each_entry(character["route"],
               [&](std::string_view, const json::Value& step) { route_step(step, by, rows); });
  });
}

// 8: the flight masters and inns each character met.
void guide_services(const json::Value& characters, const NodeNames& names, Rows& rows) {
  each_entry(characters, [&](std::string_view, const json::Value& character) {
    const json::Value& guide = character["guideServices"];
    each_entry(guide["masters"], [&](std::string_view key, const json::Value& name) {
      const auto s = name.as_string();
      if (!s) return;
      const auto node = node_named(names, *s);
      const auto npc = key_id(key);
      if (!node || !npc) return;
      rows.push_back(Row("flight_node").add("node", *node).add("npc", *npc).done());
      rows.push_back(Row("service").add("npc", *npc).add("service", "flight").done());
    });
    each_entry(guide["inns"], [&](std::string_view key, const json::Value&) {
      if (const auto npc = key_id(key))
        rows.push_back(Row("service").add("npc", *npc).add("service", "inn").done());
    });
  });
}

// 9: flight times, "From > To" -> seconds.
void flight_times(const json::Value& flights, const NodeNames& names, Rows& rows) {
  constexpr std::string_view kArrow = " > ";
  each_entry(flights, [&](std::string_view key, const json::Value& seconds) {
    const size_t at = key.find(kArrow);
    if (at == std::string_view::npos) return;
    const auto from = node_named(names, key.substr(0, at));
    const auto to = node_named(names, key.substr(at + kArrow.size()));
    const auto secs = positive(seconds);
    if (!from || !to || !secs) return;
    rows.push_back(Row("flight_time").add("from", *from).add("secs", *secs).add("to", *to).done());
  });
}

// 15: full auction scans.
void markets(const json::Value& table, Rows& rows) {
  each_entry(table,
             [&](std::string_view key, const json::Value& scan) { scan_rows(key, scan, rows); });
}

std::vector<json::Value> characters(const json::Value& table) {
  std::vector<json::Value> out;
  each_entry(table, [&](std::string_view, const json::Value& c) {
    const json::Value& identity = c["identity"];
    const auto name = text(identity["name"]);
    if (!name) return;
    const json::Value& realm = identity["realm"];
    const json::Value& ruleset = realm.is_string() ? realm : identity["realmDisplay"];
    auto made = character(*display_key(c), *name, identity, c["progress"]["level"],
                          identity["classID"], identity["raceID"], ruleset);
    if (made) out.push_back(std::move(*made));
  });
  return out;
}

}  // namespace sightings::tracker

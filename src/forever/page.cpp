#include "forever/page.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <utility>

#include "files/held.h"
#include "forever/forever.h"
#include "forever/prune.h"
#include "text/text.h"

namespace forever {

namespace {

struct Race {
  std::string_view name;
  std::string_view faction;
};

std::optional<std::string> class_name(std::optional<int64_t> id) {
  static constexpr std::array<std::pair<int64_t, std::string_view>, 9> classes{{
      {1, "WARRIOR"},
      {2, "PALADIN"},
      {3, "HUNTER"},
      {4, "ROGUE"},
      {5, "PRIEST"},
      {7, "SHAMAN"},
      {8, "MAGE"},
      {9, "WARLOCK"},
      {11, "DRUID"},
  }};
  for (const auto& [class_id, name] : classes) {
    if (id == class_id) return std::string(name);
  }
  return std::nullopt;
}

std::optional<Race> race_of(std::optional<int64_t> id) {
  static constexpr std::array<Race, 8> races{{
      {"Human", "Alliance"},
      {"Orc", "Horde"},
      {"Dwarf", "Alliance"},
      {"NightElf", "Alliance"},
      {"Undead", "Horde"},
      {"Tauren", "Horde"},
      {"Gnome", "Alliance"},
      {"Troll", "Horde"},
  }};
  if (!id || *id < 1 || *id > static_cast<int64_t>(races.size())) return std::nullopt;
  return races[static_cast<size_t>(*id - 1)];
}

constexpr std::array<std::string_view, 6> QUALITIES{"POOR", "COMMON", "UNCOMMON",
                                                    "RARE", "EPIC",   "LEGENDARY"};

std::optional<int64_t> quality_rank(const std::optional<std::string>& quality) {
  if (!quality) return std::nullopt;
  const auto it = std::find(QUALITIES.begin(), QUALITIES.end(), *quality);
  if (it == QUALITIES.end()) return std::nullopt;
  return it - QUALITIES.begin();
}

// The slots the sheet shows, in its order: the service's slot type and the
// label.
constexpr std::array<std::pair<std::string_view, std::string_view>, 19> GEAR_SLOTS{{
    {"HEAD", "Head"},           {"NECK", "Neck"},         {"SHOULDER", "Shoulders"},
    {"SHIRT", "Shirt"},         {"CHEST", "Chest"},       {"WAIST", "Waist"},
    {"LEGS", "Legs"},           {"FEET", "Feet"},         {"WRIST", "Wrists"},
    {"HANDS", "Hands"},         {"FINGER_1", "Ring"},     {"FINGER_2", "Ring"},
    {"TRINKET_1", "Trinket"},   {"TRINKET_2", "Trinket"}, {"BACK", "Back"},
    {"MAIN_HAND", "Main hand"}, {"OFF_HAND", "Off hand"}, {"RANGED", "Ranged"},
    {"TABARD", "Tabard"},
}};

std::vector<sheet::Gear> gear(const std::vector<Equipment>& equipment) {
  std::vector<sheet::Gear> out;
  for (const auto& [type, label] : GEAR_SLOTS) {
    const auto item = std::find_if(equipment.begin(), equipment.end(),
                                   [&](const Equipment& e) { return e.slot == type; });
    if (item == equipment.end()) continue;
    out.push_back({.slot = std::string(label),
                   .id = item->item_id,
                   .name = item->name,
                   .quality = quality_rank(item->quality)});
  }
  return out;
}

// Each profession with a tier, at its tier of the highest maximum (the
// later one on a tie).
std::vector<sheet::Skill> professions(const std::vector<Profession>& list) {
  std::vector<sheet::Skill> out;
  for (const Profession& p : list) {
    const Tier* best = nullptr;
    for (const Tier& t : p.tiers) {
      if (best == nullptr || t.max_skill >= best->max_skill) best = &t;
    }
    if (best != nullptr)
      out.push_back({.name = p.name, .rank = best->skill, .max = best->max_skill});
  }
  return out;
}

bool blank(std::string_view s) {
  return text::trim(s).empty();
}

void with_details(sheet::CharacterSummary& s, const MemberResponse& d) {
  const MemberCharacter& c = d.character;
  std::string full = c.name;
  if (c.surname_human) full += " " + *c.surname_human;
  if (!blank(full)) s.name = std::move(full);
  s.level = c.level;
  s.class_ = class_name(c.class_id);
  if (const auto race = race_of(c.race_id)) {
    s.race = std::string(race->name);
    s.faction = std::string(race->faction);
  }
  if (c.guild && !blank(c.guild->name)) s.guild = c.guild->name;
  s.item_level = c.equipped_item_level ? c.equipped_item_level : c.average_item_level;
  s.saved_at = d.fetched_at;
  s.professions = professions(d.professions);
}

void from_list(sheet::CharacterSummary& s, const json::Value& entry,
               const AccountCharacters& list) {
  s.level = entry["level"].as_int();
  if (const auto guild = entry["guild"]["name"].as_string(); guild && !blank(*guild)) {
    s.guild = std::string(*guild);
  }
  s.saved_at = list.fetched_at.value_or(list.saved_at);
}

// The summary of a character: from its details when there are any, else
// from the list alone.
void summarise(sheet::CharacterSummary& s, std::string key, const Identity& id,
               const json::Value& entry, const AccountCharacters& list,
               const MemberResponse* details) {
  s.key = std::move(key);
  s.name = slug_name(id.slug);
  if (details) {
    with_details(s, *details);
  } else {
    from_list(s, entry, list);
  }
}

// Fills a sheet in place: sheets are large, and every move of one costs at
// a long list.
void fill(sheet::CharacterSheet& out, std::string key, const Identity& id, const json::Value& entry,
          const AccountCharacters& list, const MemberResponse* details) {
  summarise(out.summary, std::move(key), id, entry, list, details);
  if (details) out.gear = gear(details->equipment);
  out.item_level = out.summary.item_level;
  out.professions = out.summary.professions;
}

std::string sheet_key(const Identity& id) {
  return fmt::format("bnet:{}:{}", name(id.region), id.slug);
}

// Each region folder held, with the names in it read once, so that a
// character without a detail file costs no failed open. A folder that is
// missing or a link holds nothing of ours.
struct Present {
  struct Folder {
    files::Held folder;
    std::unordered_set<std::string> names;
  };
  std::array<std::optional<Folder>, 2> regions;

  explicit Present(const files::Held& roster) {
    for (const Region region : {Region::Us, Region::Eu}) {
      auto folder = roster.down(name(region));
      if (!folder) continue;
      auto& held = regions[static_cast<size_t>(region)].emplace(Folder{std::move(*folder), {}});
      for (const auto& e : held.folder.entries()) held.names.insert(e.name);
    }
  }

  // The character's details when its file is there and is readable.
  std::optional<MemberResponse> details(const Identity& id) const {
    const auto& held = regions[static_cast<size_t>(id.region)];
    if (!held || held->names.empty()) return std::nullopt;
    std::string file = character_file(id.slug);
    if (!held->names.contains(file)) return std::nullopt;
    return read_character_file(held->folder, file);
  }
};

// One character of the page, before its sheet is made: who it is, where
// its list entry and details are, and what it is ordered by.
struct Pick {
  const json::Value* entry;
  Identity id;
  std::optional<size_t> details;  // in Picks::details
  std::optional<int64_t> level;
  std::string name;
};

struct Picks {
  std::optional<AccountCharacters> list;
  std::vector<MemberResponse> details;
  std::vector<Pick> order;

  const MemberResponse* details_of(const Pick& p) const {
    return p.details ? &details[*p.details] : nullptr;
  }
};

// The characters of the page in their order, each once (the first entry of
// a key wins): those with a level first, highest first, then by name.
Picks picks(const fs::path& roster, std::string_view email, uint64_t now) {
  Picks out;
  // A linked roster folder is someone else's: nothing of it is shown.
  const auto folder = files::Held::open(data_of_roster(roster), roster);
  if (!folder) return out;
  out.list = saved_account_characters(*folder, now, owner(email));
  if (!out.list) return out;
  const Present present(*folder);
  out.order.reserve(out.list->characters.size());
  // Who is held already; the views look into the picks' slugs, which stay
  // in place as the room was reserved.
  std::array<std::unordered_set<std::string_view>, 2> held;
  for (auto& region : held) region.reserve(out.order.capacity());
  sheet::CharacterSummary summary;
  for (const json::Value& entry : out.list->characters) {
    auto id = identified(entry);
    if (!id || held[static_cast<size_t>(id->region)].contains(id->slug)) continue;
    Pick& p = out.order.emplace_back(Pick{.entry = &entry, .id = std::move(*id)});
    held[static_cast<size_t>(p.id.region)].insert(p.id.slug);
    auto details = present.details(p.id);
    if (details && !expired(details->fetched_at, now)) {
      p.details = out.details.size();
      out.details.push_back(std::move(*details));
    }
    summary = {};
    summarise(summary, {}, p.id, entry, *out.list, out.details_of(p));
    p.level = summary.level;
    p.name = std::move(summary.name);
  }
  std::stable_sort(out.order.begin(), out.order.end(), [](const Pick& x, const Pick& y) {
    if (x.level.has_value() != y.level.has_value()) return x.level.has_value();
    if (x.level != y.level) return *x.level > *y.level;
    return x.name < y.name;
  });
  return out;
}

}  // namespace

std::string slug_name(std::string_view slug) {
  std::string out;
  size_t start = 0;
  while (start <= slug.size()) {
    size_t end = slug.find('-', start);
    if (end == std::string_view::npos) end = slug.size();
    const std::string_view piece = slug.substr(start, end - start);
    if (!piece.empty()) {
      size_t first = 0;
      text::next_char(piece, first);
      if (!out.empty()) out += ' ';
      out += text::to_upper(piece.substr(0, first));
      out += piece.substr(first);
    }
    start = end + 1;
  }
  return out;
}

std::vector<sheet::CharacterSheet> battlenet_sheets(const fs::path& roster, std::string_view email,
                                                    uint64_t now) {
  const Picks found = picks(roster, email, now);
  std::vector<sheet::CharacterSheet> out;
  out.reserve(found.order.size());
  for (const Pick& p : found.order) {
    fill(out.emplace_back(), sheet_key(p.id), p.id, *p.entry, *found.list, found.details_of(p));
  }
  return out;
}

std::string battlenet_json(const fs::path& roster, std::string_view email, uint64_t now) {
  const Picks found = picks(roster, email, now);
  std::string out = "[";
  sheet::CharacterSheet s;
  for (const Pick& p : found.order) {
    s = {};
    fill(s, sheet_key(p.id), p.id, *p.entry, *found.list, found.details_of(p));
    const std::string text = sheet::to_json(s);
    // Room for the whole answer at once, judged by the first sheet with a
    // quarter to spare: growing a long answer step by step copies it again
    // and again.
    if (out.size() == 1) out.reserve((text.size() + 1) * found.order.size() * 5 / 4 + 2);
    if (out.size() > 1) out += ',';
    out += text;
  }
  out += ']';
  return out;
}

std::string to_json(const std::vector<sheet::CharacterSheet>& sheets) {
  json::Writer w;
  w.begin_array();
  for (const auto& s : sheets) sheet::write(w, s);
  w.end_array();
  return w.take();
}

}  // namespace forever

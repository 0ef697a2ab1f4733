#include "forever/page.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <unordered_set>
#include <utility>

#include "files/files.h"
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

// Fills a new sheet in place: sheets are large, and every move of one
// costs at a long list.
void fill(sheet::CharacterSheet& out, std::string key, const Identity& id, const json::Value& entry,
          const AccountCharacters& list, const std::optional<MemberResponse>& details) {
  out.summary.key = std::move(key);
  out.summary.name = slug_name(id.slug);
  if (details) {
    with_details(out.summary, *details);
    out.gear = gear(details->equipment);
  } else {
    from_list(out.summary, entry, list);
  }
  out.item_level = out.summary.item_level;
  out.professions = out.summary.professions;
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
  std::vector<sheet::CharacterSheet> out;
  // A linked roster folder is someone else's: nothing of it is shown.
  if (files::linked_step(data_of_roster(roster), roster)) return out;
  const auto list = saved_account_characters(roster, now, owner(email));
  if (!list) return out;
  out.reserve(list->characters.size());
  std::unordered_set<std::string> keys;  // the first character of each key wins
  for (const json::Value& entry : list->characters) {
    const auto id = identified(entry);
    if (!id) continue;
    std::string key = fmt::format("bnet:{}:{}", name(id->region), id->slug);
    if (!keys.insert(key).second) continue;
    auto details = read_character_file(character_path(roster, id->region, id->slug));
    if (details && expired(details->fetched_at, now)) details.reset();
    fill(out.emplace_back(), std::move(key), *id, entry, *list, details);
  }
  // The order is found over positions, and the sheets, which are large,
  // are then put in place along the permutation's cycles: each is moved
  // about once.
  std::vector<size_t> order(out.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const auto& x = out[a].summary;
    const auto& y = out[b].summary;
    if (x.level.has_value() != y.level.has_value()) return x.level.has_value();
    if (x.level != y.level) return *x.level > *y.level;
    return x.name < y.name;
  });
  for (size_t start = 0; start < order.size(); ++start) {
    if (order[start] == start) continue;
    sheet::CharacterSheet held = std::move(out[start]);
    size_t at = start;
    while (order[at] != start) {
      const size_t from = order[at];
      out[at] = std::move(out[from]);
      order[at] = at;
      at = from;
    }
    out[at] = std::move(held);
    order[at] = at;
  }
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

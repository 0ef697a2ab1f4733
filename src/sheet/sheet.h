#pragma once
// The full sheet of one character: its summary, equipped gear, bags, bank,
// mailbox, quest log, professions and reputation. Built here from the
// tracker addon's character table; the roster sync builds the same record
// from other data and writes it with the same writer, so every list may be
// empty and every optional part absent.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "json/json.h"
#include "sheet/readers.h"
#include "sheet/summary.h"

namespace sheet {

// One equipped item; `slot` is the slot's label.
struct Gear {
  std::string slot;
  std::optional<int64_t> id;
  std::string name;
  std::optional<int64_t> quality;
  friend bool operator==(const Gear&, const Gear&) = default;
};

struct Mail {
  int64_t letters = 0;
  int64_t money = 0;  // copper attached to letters that are not cash-on-delivery
  std::vector<Stack> items;
  friend bool operator==(const Mail&, const Mail&) = default;
};

// One reputation line: `value` and `max` are the progress within the
// current standing, never below 0.
struct Standing {
  std::string name;
  std::string standing;
  int64_t rank = 4;  // 1 Hated ... 8 Exalted
  int64_t value = 0;
  int64_t max = 0;
  friend bool operator==(const Standing&, const Standing&) = default;
};

struct Slot {
  std::string_view key;    // how the addon may name the slot
  std::string_view label;  // what the sheet shows
};

// The equipment slots in the game's order: slot n is SLOTS[n - 1].
inline constexpr std::array<Slot, 19> SLOTS{{
    {"HeadSlot", "Head"},
    {"NeckSlot", "Neck"},
    {"ShoulderSlot", "Shoulders"},
    {"ShirtSlot", "Shirt"},
    {"ChestSlot", "Chest"},
    {"WaistSlot", "Waist"},
    {"LegsSlot", "Legs"},
    {"FeetSlot", "Feet"},
    {"WristSlot", "Wrists"},
    {"HandsSlot", "Hands"},
    {"Finger0Slot", "Ring"},
    {"Finger1Slot", "Ring"},
    {"Trinket0Slot", "Trinket"},
    {"Trinket1Slot", "Trinket"},
    {"BackSlot", "Back"},
    {"MainHandSlot", "Main hand"},
    {"SecondaryHandSlot", "Off hand"},
    {"RangedSlot", "Ranged"},
    {"TabardSlot", "Tabard"},
}};

// The standing words by rank: rank n is STANDINGS[n - 1].
inline constexpr std::array<std::string_view, 8> STANDINGS{
    "Hated", "Hostile", "Unfriendly", "Neutral", "Friendly", "Honored", "Revered", "Exalted"};

struct CharacterSheet {
  CharacterSummary summary;
  std::vector<Gear> gear;                  // in slot order
  std::optional<double> item_level;        // "itemLevel"
  std::optional<std::vector<Stack>> bags;  // none: never saved
  std::optional<std::vector<Stack>> bank;
  std::optional<Mail> mail;
  std::optional<std::vector<Quest>> quests;
  std::vector<Skill> professions;
  std::vector<Standing> reputation;  // best standing first
  friend bool operator==(const CharacterSheet&, const CharacterSheet&) = default;
};

// The sections, each from the character table's own member.
std::vector<Gear> gear(const json::Value& gear);
std::optional<Mail> mail(const json::Value& mail);
std::vector<Standing> reputation(const json::Value& reputation);

// The sheet of one character table (anything but an object gives empty
// sections).
CharacterSheet build(CharacterSummary summary, const json::Value& character);

// {"summary","gear","itemLevel","bags","bank","mail","quests","professions",
// "reputation"}, lists in their stored order.
void write(json::Writer& out, const CharacterSheet& s);
std::string to_json(const CharacterSheet& s);

}  // namespace sheet

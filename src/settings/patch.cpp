/*
 * Reads a partial settings record from JSON and applies it to a full one. read_patch uses one
 * table of keys for both accepted forms: an object is searched by key, a list is read by position,
 * so the table's order is part of the list format. The first bad value fails the whole patch, and
 * reading changes no settings record. apply then copies just the fields that the patch holds.
 */
#include <fmt/format.h>

#include "settings/settings.h"

namespace settings {

namespace {

// A key that may clear its value: null clears, a text sets.
Checked<std::optional<std::string>> clearable_text(const json::Value& v, std::string_view key) {
  // Null gives a present patch field with an empty text inside, which apply copies as a clearing;
  // a missing key leaves the field itself absent.
  if (v.is_null()) return std::optional<std::string>();
  if (auto s = v.as_string()) return std::optional<std::string>(std::string(*s));
  return Bad(fmt::format("{} must be a text or null", key));
}

// A switch: null leaves it unchanged.
Checked<std::optional<bool>> switch_value(const json::Value& v, std::string_view key) {
  if (v.is_null()) return std::optional<bool>();
  if (auto b = v.as_bool()) return std::optional<bool>(*b);
  return Bad(fmt::format("{} must be true, false or null", key));
}

struct PatchField {
  std::string_view key;
  Checked<void> (*read)(SettingsPatch&, const json::Value&);
};

constexpr PatchField kPatchFields[] = {
    {"wowPath",
     [](SettingsPatch& p, const json::Value& v) -> Checked<void> {
       p.wow_path = TRY(clearable_text(v, "wowPath"));
       return {};
     }},
    {"onboarded",
     [](SettingsPatch& p, const json::Value& v) -> Checked<void> {
       p.onboarded = TRY(switch_value(v, "onboarded"));
       return {};
     }},
    {"selectedCharacter",
     [](SettingsPatch& p, const json::Value& v) -> Checked<void> {
       p.selected_character = TRY(clearable_text(v, "selectedCharacter"));
       return {};
     }},
    {"planNoticeSeen",
     [](SettingsPatch& p, const json::Value& v) -> Checked<void> {
       p.plan_notice_seen = TRY(switch_value(v, "planNoticeSeen"));
       return {};
     }},
    {"shareSightings",
     [](SettingsPatch& p, const json::Value& v) -> Checked<void> {
       p.share_sightings = TRY(switch_value(v, "shareSightings"));
       return {};
     }},
};

}  // namespace

Checked<SettingsPatch> read_patch(const json::Value& v) {
  SettingsPatch patch;
  if (v.is_object()) {
    for (const auto& f : kPatchFields) {
      if (const json::Value* member = v.find(f.key)) TRY(f.read(patch, *member));
    }
    return patch;
  }
  if (v.is_array()) {
    constexpr size_t n = std::size(kPatchFields);
    // A list cannot skip a field, so null stands in: [null, true, null, null, null] clears both
    // texts, sets onboarded and leaves the other two switches alone.
    if (v.size() != n) return Bad(fmt::format("a patch list holds exactly {} values", n));
    for (size_t i = 0; i < n; ++i) TRY(kPatchFields[i].read(patch, v[i]));
    return patch;
  }
  return Bad("a patch is an object or a list");
}

void apply(Settings& s, const SettingsPatch& patch) {
  if (patch.wow_path) s.wow_path = *patch.wow_path;
  if (patch.onboarded) {
    // A file older than the sharing choice took finishing the setup as the
    // choice; keep that meaning before the setup state changes.
    if (!s.sightings_choice_seen) s.sightings_choice_seen = s.onboarded;
    s.onboarded = *patch.onboarded;
  }
  if (patch.selected_character) s.selected_character = *patch.selected_character;
  if (patch.plan_notice_seen) s.plan_notice_seen = *patch.plan_notice_seen;
  // Comes after the onboarded step, so that a sharing choice in the same patch overrides the value
  // carried over there.
  if (patch.share_sightings) {
    s.share_sightings = *patch.share_sightings;
    s.sightings_choice_seen = true;
  }
}

}  // namespace settings

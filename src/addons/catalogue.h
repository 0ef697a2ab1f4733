#pragma once
// The maker's addons this application knows, in their fixed order.
#include <array>
#include <string_view>

namespace addons {

struct KnownAddon {
  std::string_view id;
  std::string_view name;    // shown to the player
  std::string_view folder;  // under Interface/AddOns
  bool available;           // can be installed from the manifest
};

inline constexpr std::array<KnownAddon, 4> KNOWN_ADDONS{{
    {"quillory", "Quillory Collector", "WowQuillory", true},
    {"talvon", "Talvon", "Talvon", true},
    {"quillory-search", "Quillory Search", "QuillorySearch", true},
    {"brennick", "Brennick", "Brennick", false},
}};

// The catalogue row with exactly that id (case-sensitive), or none.
constexpr const KnownAddon* find(std::string_view id) {
  for (const KnownAddon& row : KNOWN_ADDONS) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace addons

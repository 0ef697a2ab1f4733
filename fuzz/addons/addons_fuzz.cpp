// Arbitrary bytes as an addon zip through the check pass: whatever it
// accepts must plan only safe targets inside the addon's folder.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "addons/catalogue.h"
#include "addons/zip.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto zip = addons::Zip::open(bytes);
  if (!zip) return 0;
  // The accepted archive is held to this one row, so each planned path must lie under row.folder.
  const addons::KnownAddon& row = addons::KNOWN_ADDONS[0];
  // Limits.parts is left at its default and bounds the depth of a path below.
  const addons::Limits limits{.entries = 500, .declared = 1 << 20, .written = 1 << 20};
  const auto plan = addons::check_archive(*zip, row, limits);
  if (!plan) {
    check(plan.error().text.starts_with("zip: "));
    return 0;
  }
  // One planned entry for each zip entry, so the check cannot drop one silently.
  check(plan->size() == zip->entries());
  for (const addons::Planned& entry : *plan) {
    const auto parts = addons::split_parts(entry.path);
    check(!parts.empty() && parts[0] == row.folder && parts.size() <= limits.parts);
    // A file needs a name below the addon's folder: "X/a.lua" has two parts, while "X" alone may
    // only be a folder.
    check(entry.folder || parts.size() >= 2);
    for (const auto& part : parts) {
      check(!part.empty() && part != "." && part != "..");
      // The explicit length 4 keeps the NUL in the set; without it the view would end before the
      // NUL and that byte would go unchecked.
      check(part.find_first_of(std::string_view("/\\:\0", 4)) == std::string_view::npos);
    }
  }
  return 0;
}

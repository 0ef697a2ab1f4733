// Arbitrary bytes as an addon's file listing: whatever the reader and the
// check accept must name only files inside the addon's own folder.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "addons/listing.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto files = addons::parse_listing(bytes);
  if (!files) return 0;
  constexpr std::string_view folder = "WowQuillory";
  if (!addons::check_listing(*files, folder, {.files = 64, .bytes = 1 << 20})) return 0;
  const std::filesystem::path base = "/game/Interface/AddOns";
  for (const addons::ListedEntry& entry : *files) {
    check(entry.sha256.size() == 64);
    const std::filesystem::path path = addons::listed_path(base, entry.path).lexically_normal();
    const auto rel = path.lexically_relative(base / folder);
    check(!rel.empty() && *rel.begin() != "..");
  }
  return 0;
}

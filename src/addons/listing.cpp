/*
 * Turns a listing body into entries, judges them, maps their paths onto the disk and decides
 * whether fetching changed contents beats fetching the zip. Parsing looks only at the JSON's
 * shape; check_listing judges the values, so it must pass before listed_path is given any of the
 * paths. Every refusal comes back as an error text.
 */
#include "addons/listing.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "addons/fields.h"
#include "addons/tree.h"
#include "common/saturate.h"
#include "json/json.h"
#include "text/text.h"

namespace addons {

namespace {

bool is_lower_hex_digest(std::string_view s) {
  return s.size() == 64 && std::ranges::all_of(s, text::is_lower_hex);
}

}  // namespace

Checked<std::vector<ListedEntry>> parse_listing(std::string_view body) {
  const json::Value doc = TRY(json::parse(body, {.reject_duplicate_keys = true}));
  if (!doc.is_object()) return Bad("the listing is not an object");
  std::vector<ListedEntry> files;
  for (const json::Value& v :
       TRY(Fields(doc, "listing").required("files", json::Kind::Array))->as_array()) {
    if (!v.is_object()) return Bad("a listed file is not an object");
    const Fields f(v, "file");
    // One field at a time: an early return out of a braced initialiser
    // would leak the fields read before it.
    ListedEntry& file = files.emplace_back();
    file.path = TRY(f.text("path"));
    file.sha256 = TRY(f.text("sha256"));
    file.size = TRY(f.size("size"));
  }
  return files;
}

Checked<void> check_listing(std::span<const ListedEntry> files, std::string_view folder,
                            const ListingLimits& limits) {
  // Refused before any path is split. The same limit is applied again in the loop, where the
  // folders the paths imply count as well.
  if (files.empty() || files.size() > limits.files) {
    return Bad(fmt::format("file list: {} files", files.size()));
  }
  std::set<std::string, std::less<>> seen;
  // Views of the texts in `seen`, whose places never change.
  TreeCost cost;
  for (const ListedEntry& f : files) {
    const auto parts = safe_parts(f.path);
    if (!parts) return Bad(fmt::format("file list: unsafe path {}", text::quoted(f.path)));
    // With folder "Foo", "Foo/a.lua" passes, while "Foo" alone has one part and names no file
    // inside it.
    if (parts->size() < 2 || (*parts)[0] != folder) {
      return Bad(fmt::format("file list: {} is outside {}", text::quoted(f.path), folder));
    }
    // As for an archive: a tree no real addon has, refused before it is made.
    if (parts->size() > MAX_PARTS) {
      return Bad(fmt::format("file list: {} is nested too deeply", text::quoted(f.path)));
    }
    // The joined parts are the key, not the raw text, so two spellings that split into the same
    // parts collide here.
    const auto [joined, fresh] = seen.insert(joined_parts(*parts));
    if (!is_lower_hex_digest(f.sha256) || !fresh) {
      return Bad(fmt::format("file list: bad or repeated entry {}", text::quoted(f.path)));
    }
    // The folders the paths make count too, as for an archive.
    cost.file(*joined, f.size);
    if (cost.made() > limits.files) {
      return Bad(fmt::format("file list: more than {} files and folders", limits.files));
    }
  }
  if (cost.bytes() > limits.bytes) return Bad(fmt::format("file list: {} bytes", cost.bytes()));
  return {};
}

// Does no checking of its own: appending an absolute path with /= would replace `base`.
fs::path listed_path(const fs::path& base, std::string_view path) {
  fs::path out = base;
  for (const std::string_view part : split_parts(path)) out /= part;
  return out;
}

Checked<std::vector<Changed>> worth_downloading(std::vector<Changed> changed, uint64_t zip_size) {
  // unique drops only neighbours that are equal, hence the sort first; being stable, it keeps the
  // earliest entry of each digest, and that one's size is counted. For example (b, 10), (a, 5),
  // (b, 10) becomes (a, 5), (b, 10).
  std::ranges::stable_sort(changed, {}, &Changed::sha256);
  const auto repeated = std::ranges::unique(changed, {}, &Changed::sha256);
  changed.erase(repeated.begin(), repeated.end());
  uint64_t sum = 0;
  // A sum that wrapped round would look small and pass the test below.
  for (const Changed& c : changed) sum = sat::add(sum, c.size);
  // A tie goes to the zip: 15 changed bytes are refused for a zip of 15 and accepted for one of
  // 16.
  if (sum >= zip_size || sum >= MAX_ZIP_SIZE) {
    return Bad(fmt::format("{} bytes changed: the zip is smaller", sum));
  }
  return changed;
}

}  // namespace addons

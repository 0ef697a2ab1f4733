#pragma once
// The per-file listing of an addon version, and the changed-files update
// built on it: only the files whose content differs from the live folder's
// are downloaded, the new folder is built in the staging folder from those
// and from the unchanged local files, checked and swapped in. Whenever that
// path fails, the whole zip is installed instead.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "addons/catalogue.h"
#include "addons/download.h"
#include "addons/manifest.h"
#include "common/result.h"

namespace addons {

namespace fs = std::filesystem;

// The largest listing document (8 MiB).
inline constexpr uint64_t MAX_LISTING_SIZE = 8'388'608;

// What a listing may hold; the folders its paths make count as for an
// archive (Limits).
struct ListingLimits {
  size_t files = 20'000;               // the files, and the files and folders made
  uint64_t bytes = uint64_t{1} << 30;  // the listed sizes and the folders' cost
};

struct ListedEntry {
  std::string path;  // relative to the AddOns folder, beginning with the addon's folder
  std::string sha256;
  uint64_t size = 0;
  friend bool operator==(const ListedEntry&, const ListedEntry&) = default;
};

// Reads a listing document {"files": [{"path", "sha256", "size"}, ...]}.
// Keys it does not know are ignored; a repeated key, a missing one or a
// value of the wrong type makes it unreadable.
Checked<std::vector<ListedEntry>> parse_listing(std::string_view body);

// Whether the listing may be used for the addon folder `folder`: 1 to 20,000
// files, each path safe and inside the folder, each digest 64 lower-case
// hexadecimal digits, no path twice (after normalising), at most 20,000
// files and folders made and 1 GiB in all.
Checked<void> check_listing(std::span<const ListedEntry> files, std::string_view folder,
                            const ListingLimits& limits = {});

// `base` joined with the parts of a checked listed path.
fs::path listed_path(const fs::path& base, std::string_view path);

// One changed file's content: its digest and size.
struct Changed {
  std::string sha256;
  uint64_t size = 0;
  friend bool operator==(const Changed&, const Changed&) = default;
};

// The distinct changed contents in digest order, when together they are
// fewer bytes than the zip and than 200 MiB; otherwise the zip is the
// cheaper download.
Checked<std::vector<Changed>> worth_downloading(std::vector<Changed> changed, uint64_t zip_size);

// Called between finding the changed files and staging the new folder
// (tests change the disk there).
using BetweenPhases = std::function<void()>;

// Updates the live folder of `row` to `entry`, which has a listing,
// downloading only changed contents; returns how many were downloaded. The
// caller holds the install lock.
Checked<size_t> update_by_files(const DownloadClient& client, const fs::path& game,
                                const KnownAddon& row, const Entry& entry,
                                const BetweenPhases& between = {});

// Installs `entry` for `row`: by changed files when the entry has a listing
// and the addon folder exists, by the whole zip otherwise and whenever the
// changed files fail. The caller holds the install lock.
Checked<void> install_entry_locked(const DownloadClient& client, const fs::path& game,
                                   const KnownAddon& row, const Entry& entry,
                                   const BetweenPhases& between = {});

}  // namespace addons

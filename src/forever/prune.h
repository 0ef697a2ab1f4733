#pragma once
// The housekeeping at the start of every roster refresh. The prune keeps
// the roster folder to what is readable and under 29 days old; the trim
// takes the two bulkiest tables out of the addon archive's snapshots once
// they are 30 days old, and remembers which days it did so that each
// snapshot is rewritten once.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "files/held.h"
#include "json/json.h"

namespace forever {

namespace fs = std::filesystem;

// Snapshots of days before the UTC date this long ago are trimmed.
inline constexpr uint64_t TRIM_AFTER_SECS = 2'592'000;
inline constexpr std::string_view TRIMMED_FILE = "addon-trimmed.json";

// The data folder above the roster folder (<data>/archive/forever) and
// above the archive folder (<data>/archive).
inline fs::path data_of_roster(const fs::path& roster) {
  return roster.parent_path().parent_path();
}
inline fs::path data_of_archive(const fs::path& archive) {
  return archive.parent_path();
}

// In the roster folder: the account's list when unreadable or expired;
// in each real folder inside it (the region folders; a linked one is left
// alone with its line, and a linked roster folder is not entered at all): unreadable or expired
// character and guild files, expired member details inside kept guild files, links, and anything
// else. Deletions that fail are logged; nothing else is.
void prune(const fs::path& roster, uint64_t now);

// The days trimmed so far, by account folder name.
using Trimmed = std::map<std::string, std::set<std::string>>;
// The trim record of the archive folder; empty when it is missing or is not
// an object of arrays of texts.
Trimmed read_trimmed(const files::Held& archive);
// Compact, accounts in byte order, days ascending.
std::string to_json(const Trimmed& trimmed);

// The snapshot without `markets` and `auctionScan` in its `talvonDB`; none
// when there is nothing to take out.
std::optional<json::Value> trimmed_snapshot(const json::Value& snapshot);

// The trim of the archive folder's addon snapshots.
void trim(const fs::path& archive, uint64_t now);

// Both, each with the time as it then is: one piece of blocking work.
void prune_and_trim(const fs::path& roster, const fs::path& archive);

}  // namespace forever

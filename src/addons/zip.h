#pragma once
// The whole-zip install: an addon version put in place from its zip, which
// is downloaded into memory, verified against the manifest, checked entry by
// entry before anything is written, unpacked into the staging folder,
// checked again as a folder and swapped in.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "addons/catalogue.h"
#include "addons/download.h"
#include "addons/manifest.h"
#include "addons/staging.h"
#include "addons/tree.h"
#include "common/result.h"

struct zip;

namespace addons {

// What an archive may hold and unpack to. Folders count as what unpacking
// makes: an entry each, and FOLDER_COST bytes each, whether the archive
// names them or only the paths in them do.
struct Limits {
  uint64_t entries = 20'000;              // the archive's entries, and the files and folders made
  uint64_t declared = uint64_t{1} << 30;  // the declared sizes and the folders' cost
  uint64_t written = uint64_t{1} << 30;   // bytes actually written and the folders' cost
  size_t parts = MAX_PARTS;               // the parts of one path
  // The unpacked tree is flushed to disk before it is swapped in; only a
  // measurement of what that costs turns it off.
  bool durable = true;
};

// A zip archive read in place from bytes in memory, which must outlive it.
class Zip {
 public:
  static Checked<Zip> open(std::string_view bytes);

  struct zip* get() const {
    return archive_.get();
  }
  uint64_t entries() const;

 private:
  struct Discard {
    void operator()(struct zip* archive) const;
  };
  explicit Zip(struct zip* archive) : archive_(archive) {}
  std::unique_ptr<struct zip, Discard> archive_;
};

// One entry as the check pass found it: its safe parts joined with
// slashes (one text per entry, so the plan stays the size of the archive's
// names however deep they go), and whether it is a folder (the name ends
// with a slash).
struct Planned {
  uint64_t index = 0;
  std::string path;
  bool folder = false;
};

// The check pass: every entry, in index order, without writing anything.
// Names are taken as the archive stores them; each must be safe, lie inside
// the row's folder, name that folder only as a folder entry, not be a
// symbolic link and not have more parts than the limit; the files and
// folders the archive makes, and their declared cost on disk, must stay
// within the limits.
Checked<std::vector<Planned>> check_archive(const Zip& zip, const KnownAddon& row,
                                            const Limits& limits = {});

// Unpacks the checked entries under `tree`: each target is `tree` joined
// with the entry's safe parts, only folders and regular files are made (none
// through a link), and the bytes written stay within the limit whatever the
// archive declares. The tree is on disk when it returns.
Checked<void> unpack(const Zip& zip, std::span<const Planned> plan, const fs::path& tree,
                     const Limits& limits = {});
// The same through a writer already open on the tree's folder.
Checked<void> unpack(const Zip& zip, std::span<const Planned> plan, TreeWriter tree,
                     const Limits& limits = {});

// The part of an install that runs on the blocking pool, with the zip's
// bytes in hand: verify them, clear leftovers, check, unpack, check the
// staged folder, swap it in and recover whatever happened.
Checked<void> unpack_job(const fs::path& game, const KnownAddon& row, const Entry& entry,
                         std::string_view bytes, const Limits& limits = {});

// Installs or replaces `row`'s addon in the game folder from the zip of
// `entry`. The caller holds the install lock and has checked the entry.
Checked<void> install_zip(const DownloadClient& client, const fs::path& game, const KnownAddon& row,
                          const Entry& entry, const Limits& limits = {});

}  // namespace addons

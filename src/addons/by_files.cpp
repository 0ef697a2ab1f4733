// The changed-files update, and the choice between it and the whole zip.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>

#include "addons/addons.h"
#include "addons/listing.h"
#include "addons/staging.h"
#include "addons/tree.h"
#include "addons/zip.h"
#include "common/diag.h"
#include "common/fd.h"
#include "files/files.h"
#include "net/net.h"
#include "rt/rt.h"

namespace addons {

namespace {

// Downloaded contents by digest; one serves every listed file with it.
using Downloads = std::map<std::string, std::string, std::less<>>;

// The listed files whose content differs from the live folder's; a file
// that is missing, not a regular file or of another size is changed without
// being read.
Checked<std::vector<Changed>> changed_files(const fs::path& addons,
                                            const std::vector<ListedEntry>& listing) {
  std::vector<Changed> changed;
  for (const ListedEntry& f : listing) {
    if (!file_matches(listed_path(addons, f.path), f.size, f.sha256)) {
      changed.push_back({.sha256 = f.sha256, .size = f.size});
    }
  }
  return changed;
}

// A new file in the staged tree; its folders are made as needed.
Checked<UniqueFd> create_staged(TreeWriter& tree, const ListedEntry& f) {
  auto out = tree.create(split_parts(f.path), true);
  if (!out) return Bad(fmt::format("stage: {}", out.error().message()));
  return std::move(*out);
}

Checked<void> seal_staged(const TreeWriter& tree, UniqueFd out) {
  if (const auto ec = tree.seal(std::move(out))) return Bad(fmt::format("stage: {}", ec.message()));
  return {};
}

// Copies the live folder's file into the staged tree while hashing it: it
// must still be the listed content, whatever happened since it was found
// unchanged.
Checked<void> stage_local(const fs::path& addons, TreeWriter& tree, const ListedEntry& f) {
  auto from = ListedFile::open(listed_path(addons, f.path), f.size);
  if (!from) {
    if (from.error().why == ListedFile::Refused::Other) {
      return Bad(fmt::format("{}: not the listed file", f.path));
    }
    return Bad(fmt::format("{}: {}", f.path, from.error().error.message()));
  }
  UniqueFd out = TRY(create_staged(tree, f));
  std::error_code write_failed;
  const auto same = from->read(f.sha256, [&](std::string_view block) {
    if (auto written = files::write_all(out.get(), block); !written) write_failed = written.error();
    return write_failed;
  });
  if (write_failed) return Bad(fmt::format("stage: {}", write_failed.message()));
  if (!same) return Bad(fmt::format("{}: {}", f.path, same.error().message()));
  if (!*same) return Bad(fmt::format("{}: not the listed file", f.path));
  return seal_staged(tree, std::move(out));
}

Checked<void> stage_downloaded(TreeWriter& tree, const ListedEntry& f, std::string_view bytes) {
  // Files that share a digest share the download; a listing that gives
  // them different sizes cannot be right for both.
  if (bytes.size() != f.size) return Bad(fmt::format("{}: not the listed file", f.path));
  UniqueFd out = TRY(create_staged(tree, f));
  if (auto written = files::write_all(out.get(), bytes); !written) {
    return Bad(fmt::format("stage: {}", written.error().message()));
  }
  return seal_staged(tree, std::move(out));
}

// Builds the new folder from the downloads and the unchanged local files,
// checks it and swaps it in; then clears the staging folder, whatever
// happened.
Checked<void> stage_and_swap(const fs::path& addons, const KnownAddon& row, const Entry& entry,
                             const std::vector<ListedEntry>& listing, const Downloads& downloads) {
  const Staging staging = Staging::of(addons, row);
  TRY(recover(staging));
  auto result = [&]() -> Checked<void> {
    auto tree = stage_tree(staging);
    if (!tree) return Bad(fmt::format("stage: {}", tree.error().message()));
    for (const ListedEntry& f : listing) {
      if (auto got = downloads.find(f.sha256); got != downloads.end()) {
        TRY(stage_downloaded(*tree, f, got->second));
      } else {
        TRY(stage_local(addons, *tree, f));
      }
    }
    if (const auto done = tree->finish()) return Bad(fmt::format("stage: {}", done.message()));
    TRY(check_staged(row, entry, staging.tree()));
    return swap(staging);
  }();
  if (auto cleared = recover(staging); !cleared) diag::say("addons: {}", cleared.error());
  return result;
}

}  // namespace

Checked<size_t> update_by_files(const DownloadClient& client, const fs::path& game,
                                const KnownAddon& row, const Entry& entry,
                                const BetweenPhases& between) {
  const FileList& files = entry.files.value();
  const std::string body = TRY(get_sized(client, files.url, files.size, MAX_LISTING_SIZE));
  if (!matches(body, files.size, files.sha256)) return Bad("file list: sha256 mismatch");
  auto listing = parse_listing(body);
  if (!listing) return Bad(fmt::format("file list: {}", listing.error().text));
  TRY(check_listing(*listing, row.folder));
  if (auto base = net::url_parts(files.url); !base) {
    return Bad(fmt::format("file list: {}", base.error().text));
  }

  const fs::path addons = addons_dir(game);
  auto changed = TRY(rt::run_blocking([&] { return changed_files(addons, *listing); }));
  const auto distinct = TRY(worth_downloading(std::move(changed), entry.size));

  Downloads downloads;
  for (const Changed& c : distinct) {
    // Relative to the listing, and still under the download rules.
    auto url = net::resolve_url(files.url, fmt::format("../files/{}", c.sha256));
    if (!url) return Bad(fmt::format("file list: {}", url.error().text));
    std::string bytes = TRY(get_sized(client, *url, c.size, MAX_ZIP_SIZE));
    if (!matches(bytes, c.size, c.sha256)) return Bad(fmt::format("{}: sha256 mismatch", c.sha256));
    downloads.emplace(c.sha256, std::move(bytes));
  }

  if (between) between();
  TRY(rt::run_blocking([&] { return stage_and_swap(addons, row, entry, *listing, downloads); }));
  return distinct.size();
}

Checked<void> install_entry_locked(const DownloadClient& client, const fs::path& game,
                                   const KnownAddon& row, const Entry& entry,
                                   const BetweenPhases& between) {
  TRY(check_entry(row, entry));
  std::error_code ec;
  if (entry.files && fs::is_directory(addons_dir(game) / row.folder, ec)) {
    auto downloaded = update_by_files(client, game, row, entry, between);
    if (downloaded) {
      diag::say("addons: {} {}: {} changed files downloaded", entry.id, entry.version, *downloaded);
      return {};
    }
    diag::say("addons: {}: changed files only: {}; downloading the zip", entry.id,
              downloaded.error());
  }
  return install_zip(client, game, row, entry);
}

}  // namespace addons

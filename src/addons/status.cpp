#include "addons/status.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "addons/addons.h"
#include "addons/staging.h"
#include "common/fd.h"
#include "json/json.h"

namespace addons {

namespace {

// One reading of an addon folder through one descriptor, and whether the
// path still named that folder once it was done. A folder that a swap took
// away meanwhile may be emptied by the recovery while it is read.
struct Reading {
  AddonInfo info;
  bool settled = false;
};

Reading read_folder(const fs::path& path, std::string_view folder) {
  const UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return {.settled = errno == ENOENT || errno == ENOTDIR};
  Reading r{.info = folder_info_at(dir.get(), folder)};
  struct stat read {};
  struct stat now {};
  r.settled = ::fstat(dir.get(), &read) == 0 && ::stat(path.c_str(), &now) == 0 &&
              read.st_dev == now.st_dev && read.st_ino == now.st_ino;
  return r;
}

bool present(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0;
}

}  // namespace

AddonInfo installed_info(const fs::path& game, const KnownAddon& row) {
  const Staging staging = Staging::of(addons_dir(game), row);
  AddonInfo last;
  // A few looks settle it: a swap changes the live folder in one step, or
  // (by two renames) leaves it missing only while its marker exists.
  for (int look = 0; look < 5; ++look) {
    const bool swapping = present(staging.marker());
    const Reading live = read_folder(staging.live(), row.folder);
    last = live.info;
    if (live.settled && (live.info.installed || !swapping)) return live.info;
    if (!live.settled || !swapping) continue;
    // Between the two renames the previous version waits in old; once the
    // marker is gone the recovery may be removing it.
    const Reading previous = read_folder(staging.old(), row.folder);
    if (previous.settled && previous.info.installed && present(staging.marker())) {
      return previous.info;
    }
  }
  return last;
}

std::vector<AddonStatus> status_list(const std::optional<fs::path>& game,
                                     const UpdateFailures& failures) {
  std::vector<AddonStatus> list;
  for (const KnownAddon& row : KNOWN_ADDONS) {
    AddonStatus status{
        .id = std::string(row.id), .name = std::string(row.name), .available = row.available};
    if (game) {
      const AddonInfo found = installed_info(*game, row);
      status.installed = found.installed;
      status.version = found.version;
      status.update_failed = found.installed && failures.failed(*game, row.id);
    }
    list.push_back(std::move(status));
  }
  return list;
}

std::string to_json(const std::vector<AddonStatus>& list) {
  json::Writer out;
  out.begin_array();
  for (const AddonStatus& s : list) {
    out.begin_object()
        .key("updateFailed")
        .value(s.update_failed)
        .key("id")
        .value(s.id)
        .key("name")
        .value(s.name)
        .key("available")
        .value(s.available)
        .key("installed")
        .value(s.installed)
        .key("version")
        .value(s.version)
        .end_object();
  }
  out.end_array();
  return out.take();
}

}  // namespace addons

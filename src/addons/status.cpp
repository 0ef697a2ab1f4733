#include "addons/status.h"

#include <fcntl.h>
#include <sys/file.h>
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

}  // namespace

AddonInfo installed_info(const fs::path& game, const KnownAddon& row) {
  const fs::path addons = addons_dir(game);
  const fs::path live = addons / row.folder;
  Reading last;
  // A swap exchanges the folders in one step; a reading that began on the
  // folder it took away is taken again. Where the swap takes two renames,
  // the lock keeps the reading out of the moment between them.
  for (int look = 0; look < 5; ++look) {
    const UniqueFd held = lock_addons(addons, LOCK_SH);
    last = read_folder(live, row.folder);
    if (last.settled) break;
  }
  return last.info;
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

/*
 * Joins the addon catalogue with what each addon's folder holds and with the recorded update
 * failures, then writes the resulting rows as JSON. The rows are built afresh on each call, and
 * nothing is kept here between calls.
 */
#include "addons/status.h"

#include "addons/addons.h"
#include "json/json.h"

namespace addons {

AddonInfo installed_info(const fs::path& game, const KnownAddon& row) {
  return info(game, row.folder);
}

std::vector<AddonStatus> status_list(const std::optional<fs::path>& game,
                                     const UpdateFailures& failures) {
  std::vector<AddonStatus> list;
  for (const KnownAddon& row : KNOWN_ADDONS) {
    AddonStatus status{
        .id = std::string(row.id), .name = std::string(row.name), .available = row.available};
    // Without a game folder the row is still listed, with its defaults: not installed, no version,
    // no failure.
    if (game) {
      const AddonInfo found = installed_info(*game, row);
      status.installed = found.installed;
      status.version = found.version;
      // A recorded failure counts only while the addon is installed, so one whose folder is gone
      // shows none.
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

/*
 * Lists the account folders of a client and keeps those holding the named file, in an order that
 * doesn't depend on the listing.
 */
#include <algorithm>

#include "files/files.h"
#include "text/text.h"
#include "wow/load.h"

namespace wow {

std::vector<SavedFile> saved_files_named(const fs::path& client, std::string_view file_name) {
  std::vector<SavedFile> out;
  // An empty path would otherwise turn into a relative WTF/Account under the working directory.
  if (client.empty()) return out;
  for (const auto& e : files::entries(client / "WTF" / "Account")) {
    const fs::path candidate = e.path / "SavedVariables" / file_name;
    // With an error code, a failed check skips the account instead of throwing.
    std::error_code kind_ec;
    if (!fs::is_regular_file(candidate, kind_ec)) continue;
    out.push_back({text::decode_lossy(e.name), candidate});
  }
  // Repaired account names may sort differently from the bytes they came
  // from.
  std::sort(out.begin(), out.end(), [](const SavedFile& a, const SavedFile& b) {
    return a.account != b.account ? a.account < b.account : a.path.native() < b.path.native();
  });
  return out;
}

}  // namespace wow

#include <algorithm>

#include "text/text.h"
#include "wow/load.h"

namespace wow {

std::vector<SavedFile> saved_files_named(const fs::path& client, std::string_view file_name) {
  std::vector<SavedFile> out;
  if (client.empty()) return out;
  std::error_code ec;
  fs::directory_iterator it(client / "WTF" / "Account", ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path candidate = it->path() / "SavedVariables" / file_name;
    std::error_code kind_ec;
    if (!fs::is_regular_file(candidate, kind_ec)) continue;
    out.push_back({text::decode_lossy(it->path().filename().native()), candidate});
  }
  std::sort(out.begin(), out.end(), [](const SavedFile& a, const SavedFile& b) {
    return a.account != b.account ? a.account < b.account : a.path.native() < b.path.native();
  });
  return out;
}

}  // namespace wow

#pragma once
// Game folders for the tests: WTF account trees with SavedVariables files
// whose modification times are set explicitly, and addon folders.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "support/temp_dir.h"

namespace wow_test {

namespace fs = std::filesystem;

inline void set_mtime(const fs::path& p, int64_t sec, int64_t nsec = 0) {
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

inline fs::path saved_path(const fs::path& client, std::string_view account,
                           std::string_view file = "Talvon.lua") {
  return client / "WTF" / "Account" / account / "SavedVariables" / file;
}

// Writes an account's SavedVariables file and gives it the modification time
// `sec` (and `nsec`).
inline fs::path write_saved(const fs::path& client, std::string_view account,
                            std::string_view content, int64_t sec = 1'700'000'000, int64_t nsec = 0,
                            std::string_view file = "Talvon.lua") {
  const fs::path p = saved_path(client, account, file);
  testing_support::write_file(p, content);
  set_mtime(p, sec, nsec);
  return p;
}

// An installed addon: <client>/Interface/AddOns/<folder>/<toc>.
inline fs::path write_toc(const fs::path& client, std::string_view folder, std::string_view toc,
                          std::string_view content = "## Interface: 11504\n## Version: 1.4.2\n") {
  const fs::path p = client / "Interface" / "AddOns" / folder / toc;
  testing_support::write_file(p, content);
  return p;
}

// Every entry under `dir`, by name; empty when it does not exist.
inline std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace wow_test

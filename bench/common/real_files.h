#pragma once
// The real SavedVariables files of the test fixtures that the benchmarks
// read, from the given folders (a missing one gives nothing).
#include <algorithm>
#include <filesystem>
#include <initializer_list>
#include <system_error>
#include <vector>

namespace bench {

// The .lua files of `dirs`, each file name once: the repository keeps
// copies of the shared files.
inline std::vector<std::filesystem::path> real_lua_files(std::initializer_list<const char*> dirs) {
  namespace fs = std::filesystem;
  std::vector<fs::path> out;
  for (const char* dir : dirs) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec))
      if (e.path().extension() == ".lua") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end(),
            [](const fs::path& a, const fs::path& b) { return a.filename() < b.filename(); });
  out.erase(std::unique(
                out.begin(), out.end(),
                [](const fs::path& a, const fs::path& b) { return a.filename() == b.filename(); }),
            out.end());
  return out;
}

}  // namespace bench

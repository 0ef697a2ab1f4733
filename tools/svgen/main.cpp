// svgen <out.lua> <out.json> <size in MB>: writes a synthetic tracker-addon
// SavedVariables file and its compact JSON.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "files/files.h"
#include "svgen.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: svgen <out.lua> <out.json> <size in MB>\n");
    return 2;
  }
  char* end = nullptr;
  double mb = std::strtod(argv[3], &end);
  if (end == argv[3] || *end != '\0' || !(mb > 0) || mb > 4096) {
    std::fprintf(stderr, "svgen: the size must be a number of megabytes between 0 and 4096\n");
    return 2;
  }
  try {
    svgen::Output out = svgen::generate(static_cast<size_t>(mb * 1024 * 1024));
    for (auto [path, bytes] : {std::pair{argv[1], &out.lua}, std::pair{argv[2], &out.json}}) {
      if (auto r = files::write_atomic(path, *bytes, files::Access::Shared); !r) {
        std::fprintf(stderr, "svgen: cannot write %s: %s\n", path, r.error().message().c_str());
        return 1;
      }
    }
    std::printf("%s: %zu bytes\n%s: %zu bytes\n", argv[1], out.lua.size(), argv[2],
                out.json.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "svgen: %s\n", e.what());
    return 1;
  }
  return 0;
}

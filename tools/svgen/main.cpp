// svgen <out.lua> <out.json> <size in MB> [world]: writes a synthetic
// tracker-addon SavedVariables file and its compact JSON; with "world" the
// file also holds the world tables the sightings reader walks.
// svgen collector <out.lua> <out.json> <facts>: writes a collector-addon
// SavedVariables file with that many facts and its compact JSON.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include "files/files.h"
#include "svgen.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: svgen <out.lua> <out.json> <size in MB> [world]\n"
               "       svgen collector <out.lua> <out.json> <facts>\n");
  return 2;
}

std::optional<double> number(const char* text, double max) {
  char* end = nullptr;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || !(v > 0) || v > max) return std::nullopt;
  return v;
}

int write(const char* lua_path, const char* json_path, const svgen::Output& out) {
  for (auto [path, bytes] : {std::pair{lua_path, &out.lua}, std::pair{json_path, &out.json}}) {
    if (auto r = files::write_atomic(path, *bytes, files::Access::Shared); !r) {
      std::fprintf(stderr, "svgen: cannot write %s: %s\n", path, r.error().message().c_str());
      return 1;
    }
  }
  std::printf("%s: %zu bytes\n%s: %zu bytes\n", lua_path, out.lua.size(), json_path,
              out.json.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::strcmp(argv[1], "collector") == 0) {
      const auto facts = number(argv[4], 1e8);
      if (!facts) {
        std::fprintf(stderr, "svgen: the facts must be a number between 1 and 100,000,000\n");
        return 2;
      }
      return write(argv[2], argv[3], svgen::collector({.facts = static_cast<size_t>(*facts)}));
    }
    const bool world = argc == 5 && std::strcmp(argv[4], "world") == 0;
    if (argc != 4 && !world) return usage();
    const auto mb = number(argv[3], 4096);
    if (!mb) {
      std::fprintf(stderr, "svgen: the size must be a number of megabytes between 0 and 4096\n");
      return 2;
    }
    return write(argv[1], argv[2],
                 svgen::generate(static_cast<size_t>(*mb * 1024 * 1024), {.world = world}));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "svgen: %s\n", e.what());
    return 1;
  }
}

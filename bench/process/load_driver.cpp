// luasv_load [--copy] <file>...: reads each SavedVariables file into a tree
// the way the application does (mapped input, luasv::parse) and drops it, as
// a whole process, so that it can be timed side by side with `lua5.4` on the
// same files; at the end it prints its peak memory, the "VmHWM:" line of
// /proc/self/status. --copy reads each file into a fresh buffer instead of mapping
// it, to show what the mapping saves. Exits 1 when a file cannot be read or
// parsed.
#include <cstdio>
#include <cstring>

#include <fstream>
#include <iostream>
#include <string>

#include "files/files.h"
#include "luasv/luasv.h"

int main(int argc, char** argv) {
  int first = 1;
  const bool copy = argc > 1 && std::strcmp(argv[1], "--copy") == 0;
  if (copy) ++first;
  for (int i = first; i < argc; ++i) {
    bool ok = false;
    auto parse = [&](std::string_view bytes) { ok = luasv::parse(bytes).has_value(); };
    if (copy) {
      const auto bytes = files::read_all(argv[i]);
      if (bytes) parse(*bytes);
    } else {
      const auto read = files::read_mapped(argv[i], parse);
      ok = ok && read && *read == files::Read::Whole;
    }
    if (!ok) {
      std::fprintf(stderr, "luasv_load: cannot read %s\n", argv[i]);
      return 1;
    }
  }
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) std::cout << line << '\n';
  return 0;
}

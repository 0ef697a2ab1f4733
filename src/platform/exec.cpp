#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/diag.h"
#include "platform/desktop.h"

namespace platform {

void exec_in_place(const std::filesystem::path& exe) {
  // What this process wrote so far must not be lost with it.
  std::fflush(stdout);
  std::fflush(stderr);
  if (exe.empty()) {
    diag::line("restart: the program's own file is not known");
    return;
  }
  const std::string path = exe.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  diag::say("restart: cannot start {}: {}", path, std::strerror(errno));
}

}  // namespace platform

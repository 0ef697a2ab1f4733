#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/diag.h"
#include "platform/desktop.h"

namespace platform {

namespace {

// Marks every descriptor above standard error close-on-exec. Ours are
// opened that way, but libraries' are not all (libcurl's sockets, for one),
// and none of them means anything to the new program.
void close_all_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  // Kernels before 5.11: one descriptor at a time.
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != ::dirfd(dir)) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  ::closedir(dir);
}

}  // namespace

void exec_in_place(const std::filesystem::path& exe) {
  // What this process wrote so far must not be lost with it.
  std::fflush(stdout);
  std::fflush(stderr);
  if (exe.empty()) {
    diag::line("restart: the program's own file is not known");
    return;
  }
  close_all_on_exec();
  const std::string path = exe.string();
  char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  diag::say("restart: cannot start {}: {}", path, std::strerror(errno));
}

}  // namespace platform

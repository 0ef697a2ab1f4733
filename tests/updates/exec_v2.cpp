// The installed program of the restart test: says who it is, whether it
// could take the lock that the program before it held, and whether any
// descriptor of that program reached it. Started to prove itself before
// the install, it answers with its version.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--self-check") == 0) {
    std::puts("2.0.0");
    return 0;
  }
  int inherited = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (const dirent* entry = ::readdir(dir)) {
      const int fd = std::atoi(entry->d_name);
      if (fd > 2 && fd != ::dirfd(dir)) ++inherited;
    }
    ::closedir(dir);
  }
  const char* lock = std::getenv("QY_EXEC_LOCK");
  if (lock == nullptr) return 20;
  const int fd = ::open(lock, O_RDWR | O_CLOEXEC);
  const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  std::printf("v2 %d %s %d\n", static_cast<int>(::getpid()), locked ? "locked" : "blocked",
              inherited);
  return locked ? 0 : 21;
}

// The installed program of the restart test: says who it is and whether it
// could take the lock that the program before it held.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main() {
  const char* lock = std::getenv("QY_EXEC_LOCK");
  if (lock == nullptr) return 20;
  const int fd = ::open(lock, O_RDWR | O_CLOEXEC);
  const bool locked = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  std::printf("v2 %d %s\n", static_cast<int>(::getpid()), locked ? "locked" : "blocked");
  return locked ? 0 : 21;
}

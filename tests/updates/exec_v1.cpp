// The running program of the restart test. It holds a lock on a file
// (close-on-exec, as every descriptor of the program) and a descriptor
// opened without (as a library may), installs the bundle named by its
// argument over its own file, and starts it in its place.
//   QY_EXEC_LOCK=<lock file> update_exec_v1 <bundle>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "files/files.h"
#include "platform/desktop.h"
#include "updates/executable.h"

int main(int argc, char** argv) {
  const char* lock = std::getenv("QY_EXEC_LOCK");
  if (argc != 2 || lock == nullptr) return 10;
  const int fd = ::open(lock, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) return 11;
  if (::open("/dev/null", O_RDONLY) < 0) return 11;
  std::printf("v1 %d\n", static_cast<int>(::getpid()));

  auto exe = updates::own_executable();
  auto bundle = files::read_all(argv[1]);
  if (!exe || !bundle) return 12;
  if (auto done = updates::replace_executable(*exe, *bundle, {.version = "2.0.0"}); !done) {
    std::fprintf(stderr, "install: %s\n", done.error().text.c_str());
    return 13;
  }
  platform::exec_in_place(*exe);
  return 14;
}

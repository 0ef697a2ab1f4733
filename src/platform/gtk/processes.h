#pragma once
// The processes started under this one that still run: the web engine's
// (maybe through a sandbox), which must not outlive the program.
#include <sys/types.h>

#include <string>
#include <vector>

namespace platform::gtk {

struct Process {
  pid_t pid = 0;
  std::string name;  // the kernel's short name of its program
};

std::vector<Process> live_descendants();

}  // namespace platform::gtk

#include "platform/gtk/processes.h"
#include "text/text.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

namespace platform::gtk {

namespace {

struct Stat {
  pid_t parent = 0;
  std::string name;
};

// "pid (name) state ppid ...", the name possibly holding spaces and
// brackets; none for a process that has ended (a zombie waits only to be
// reaped) or has gone meanwhile.
std::optional<Stat> read_stat(const std::filesystem::path& dir) {
  std::ifstream in(dir / "stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  const size_t open = line.find('(');
  const size_t close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 >= line.size()) {
    return std::nullopt;
  }
  const char state = line[close + 2];
  if (state == 'Z' || state == 'X') return std::nullopt;
  return Stat{.parent = static_cast<pid_t>(std::strtol(line.c_str() + close + 4, nullptr, 10)),
              .name = line.substr(open + 1, close - open - 1)};
}

}  // namespace

std::vector<Process> live_descendants() {
  std::map<pid_t, Stat> live;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || !text::all_ascii_digits(name)) continue;
    if (auto stat = read_stat(entry.path())) live[std::stoi(name)] = std::move(*stat);
  }
  const pid_t self = ::getpid();
  std::vector<Process> out;
  for (const auto& [pid, stat] : live) {
    pid_t up = stat.parent;
    // A short climb: the engine's processes sit one or two levels down.
    for (int depth = 0; depth < 16 && up > 1 && up != self; ++depth) {
      auto it = live.find(up);
      up = it == live.end() ? 0 : it->second.parent;
    }
    if (up == self) out.push_back({.pid = pid, .name = stat.name});
  }
  return out;
}

}  // namespace platform::gtk

// Whole processes, file to tree: our reader's small driver (luasv_load,
// built beside this program) against the `lua5.4` interpreter on the same
// files, each run as its own process, the two in turn. Two inputs: the
// generated tracker file, and the real SavedVariables files of the test
// fixtures, looped so that one process reads several hundred of them.
//
// Usage: process_bench [size of the generated file in MB, default 60] [runs, default 7]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../common/folder.h"
#include "../common/real_files.h"
#include "../common/timing.h"
#include "files/files.h"
#include "svgen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;

struct Run {
  double wall = 0;
  double cpu = 0;  // user + system
};

// One process to its end; none when it cannot start or does not exit 0.
std::optional<Run> run(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto t = Clock::now();
  pid_t pid = 0;
  const int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return std::nullopt;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return Run{bench::seconds_since(t), secs(usage.ru_utime) + secs(usage.ru_stime)};
}

// Runs the two commands in turn, `runs` times each after one warm-up pair,
// and prints best and median of each and the median of the pairwise ratios.
bool compare(const std::string& what, const std::vector<std::string>& ours,
             const std::vector<std::string>& lua, int runs) {
  if (!run(ours) || !run(lua)) {
    fmt::print("{}: a command failed\n", what);
    return false;
  }
  std::vector<double> ours_wall, lua_wall, ours_cpu, lua_cpu, ratio;
  for (int i = 0; i < runs; ++i) {
    auto a = run(ours);
    auto b = run(lua);
    if (!a || !b) {
      fmt::print("{}: a command failed\n", what);
      return false;
    }
    ours_wall.push_back(a->wall);
    lua_wall.push_back(b->wall);
    ours_cpu.push_back(a->cpu);
    lua_cpu.push_back(b->cpu);
    ratio.push_back(b->wall / a->wall);
  }
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  fmt::print("{}\n", what);
  fmt::print("  luasv_load  wall best {:7.1f} ms  median {:7.1f} ms   cpu median {:7.1f} ms\n",
             best(ours_wall) * 1e3, median(ours_wall) * 1e3, median(ours_cpu) * 1e3);
  fmt::print("  lua5.4      wall best {:7.1f} ms  median {:7.1f} ms   cpu median {:7.1f} ms\n",
             best(lua_wall) * 1e3, median(lua_wall) * 1e3, median(lua_cpu) * 1e3);
  fmt::print("  lua5.4 / luasv_load, wall, median of {} pairs: {:.1f}x\n\n", runs, median(ratio));
  return true;
}

std::optional<std::string> find_lua() {
  for (const char* p : {"/usr/bin/lua5.4", "/usr/local/bin/lua5.4"})
    if (access(p, X_OK) == 0) return p;
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  const double size_mb = argc > 1 ? std::atof(argv[1]) : 60.0;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  if (!(size_mb > 0) || runs < 1) {
    std::fprintf(stderr, "usage: process_bench [size in MB] [runs]\n");
    return 2;
  }
  const auto lua = find_lua();
  if (!lua) {
    std::fprintf(stderr, "lua5.4 is not installed (scripts/setup installs it)\n");
    return 1;
  }
  const std::string driver = (fs::read_symlink("/proc/self/exe").parent_path() / "luasv_load");

  const bench::Folder tmp;
  const fs::path& dir = tmp.path;
  const fs::path generated = dir / "Talvon.lua";
  const fs::path each = dir / "each.lua";
  {
    const svgen::Output out = svgen::generate(static_cast<size_t>(size_mb * 1024 * 1024));
    if (!files::write_atomic(generated, out.lua, files::Access::Shared) ||
        !files::write_atomic(each, "for i = 1, #arg do dofile(arg[i]) end\n",
                             files::Access::Shared)) {
      std::fprintf(stderr, "cannot write the input files in %s\n", dir.c_str());
      return 1;
    }
    fmt::print("generated tracker file: {:.1f} MB of Lua\n\n", out.lua.size() / 1048576.0);
  }

  bool ok = compare("the generated tracker file, one process each", {driver, generated.string()},
                    {*lua, generated.string()}, runs);

  const std::vector<fs::path> real = bench::real_lua_files({QY_REAL_FILES, QY_SHARED_REAL_FILES});
  if (real.empty()) {
    fmt::print("no real files found\n");
    ok = false;
  } else {
    // Looped to several hundred files, so that the files and not the start
    // of a process make up most of the time.
    const size_t loops = std::max<size_t>(1, 600 / real.size());
    std::vector<std::string> ours{driver}, theirs{*lua, each.string()};
    uintmax_t bytes = 0;
    for (size_t i = 0; i < loops; ++i) {
      for (const fs::path& f : real) {
        ours.push_back(f.string());
        theirs.push_back(f.string());
        bytes += fs::file_size(f);
      }
    }
    ok = compare(fmt::format("real SavedVariables files: {} distinct, looped to {} ({:.1f} MB) in "
                             "one process each",
                             real.size(), ours.size() - 1, bytes / 1048576.0),
                 ours, theirs, runs) &&
         ok;
  }
  return ok ? 0 : 1;
}

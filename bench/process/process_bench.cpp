// Whole processes, file to tree: our reader's small driver (luasv_load,
// built beside this program) against the `lua5.4` interpreter on the same
// files, each run as its own process, the two in turn. Three inputs: the
// generated tracker file; the larger real SavedVariables files of the
// shared benchmark fixtures (other addons' data, as the kill count scan
// meets it), unpacked and read by one process; and the small real files of
// the test fixtures, looped so that one process reads several hundred of
// them. Each comparison gives the wall-time ratio, the ratio of processor
// time (user and system, which other work on a loaded machine does not
// lengthen the way it lengthens wall time) and both peak memories.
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
#include "archive/archive.h"
#include "files/files.h"
#include "svgen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::median;

struct Run {
  double wall = 0;
  double cpu = 0;   // user + system
  double peak = 0;  // resident set, MiB
};

// The "VmHWM:" figure of /proc/self/status that a program printed as its
// last act, in MiB; 0 when there is none. Both programs report their own
// peak: the rusage of a spawned child also counts the memory of this
// process, which the child shares until it runs its program.
double peak_in(const fs::path& output) {
  const auto text = files::read_all(output);
  if (!text) return 0;
  const size_t at = text->rfind("VmHWM:");
  if (at == std::string::npos) return 0;
  return std::atof(text->c_str() + at + 6) / 1024.0;
}

// One process to its end, its standard output to `output`; none when it
// cannot start or does not exit 0.
std::optional<Run> run(const std::vector<std::string>& argv, const fs::path& output) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto t = Clock::now();
  pid_t pid = 0;
  const int started = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return std::nullopt;
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  const double wall = bench::seconds_since(t);
  auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return Run{wall, secs(usage.ru_utime) + secs(usage.ru_stime), peak_in(output)};
}

// Medians of the pairwise ratios, lua5.4 over ours.
struct Ratios {
  double wall = 0;
  double cpu = 0;
};

// Runs the two commands in turn, `runs` times each after one warm-up pair,
// and prints best and median of each and the medians of the pairwise
// ratios, which it returns (none when a command failed).
std::optional<Ratios> compare(const std::string& what, const std::vector<std::string>& ours,
                              const std::vector<std::string>& lua, int runs,
                              const fs::path& output) {
  const auto run = [&](const std::vector<std::string>& argv) { return ::run(argv, output); };
  if (!run(ours) || !run(lua)) {
    fmt::print("{}: a command failed\n", what);
    return std::nullopt;
  }
  std::vector<double> ours_wall, lua_wall, ours_cpu, lua_cpu, ratio, cpu_ratio;
  double ours_peak = 0, lua_peak = 0;
  for (int i = 0; i < runs; ++i) {
    auto a = run(ours);
    auto b = run(lua);
    if (!a || !b) {
      fmt::print("{}: a command failed\n", what);
      return std::nullopt;
    }
    ours_peak = std::max(ours_peak, a->peak);
    lua_peak = std::max(lua_peak, b->peak);
    ours_wall.push_back(a->wall);
    lua_wall.push_back(b->wall);
    ours_cpu.push_back(a->cpu);
    lua_cpu.push_back(b->cpu);
    ratio.push_back(b->wall / a->wall);
    cpu_ratio.push_back(b->cpu / a->cpu);
  }
  auto best = [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); };
  fmt::print("{}\n", what);
  fmt::print(
      "  luasv_load  wall best {:7.1f} ms  median {:7.1f} ms   cpu median {:7.1f} ms   peak "
      "{:6.1f} MiB\n",
      best(ours_wall) * 1e3, median(ours_wall) * 1e3, median(ours_cpu) * 1e3, ours_peak);
  fmt::print(
      "  lua5.4      wall best {:7.1f} ms  median {:7.1f} ms   cpu median {:7.1f} ms   peak "
      "{:6.1f} MiB\n",
      best(lua_wall) * 1e3, median(lua_wall) * 1e3, median(lua_cpu) * 1e3, lua_peak);
  fmt::print("  lua5.4 / luasv_load, median of {} pairs: wall {:.1f}x, cpu {:.1f}x\n\n", runs,
             median(ratio), median(cpu_ratio));
  return Ratios{median(ratio), median(cpu_ratio)};
}

// The two command lines of one comparison, the same files on each.
struct Commands {
  std::vector<std::string> ours;
  std::vector<std::string> theirs;
  // Adds the files `times` over; returns their bytes.
  uintmax_t add(const std::vector<fs::path>& files, size_t times) {
    uintmax_t bytes = 0;
    for (size_t i = 0; i < times; ++i) {
      for (const fs::path& f : files) {
        ours.push_back(f.string());
        theirs.push_back(f.string());
        bytes += fs::file_size(f);
      }
    }
    return bytes;
  }
};

// The shared benchmark files (gzip) unpacked into `dir`; empty when there
// are none or one cannot be unpacked.
std::vector<fs::path> unpack_bench_files(const fs::path& from, const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  std::vector<fs::path> packed;
  for (const auto& e : fs::directory_iterator(from, ec))
    if (e.path().extension() == ".gz") packed.push_back(e.path());
  std::sort(packed.begin(), packed.end());
  for (const fs::path& gz : packed) {
    const auto bytes = files::read_all(gz);
    const auto lua = bytes ? archive::gunzip(*bytes) : std::nullopt;
    const fs::path to = dir / gz.stem();
    if (!lua || !files::write_atomic(to, *lua, files::Access::Shared)) return {};
    out.push_back(to);
  }
  return out;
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
  const fs::path output = dir / "output.txt";
  {
    const svgen::Output out = svgen::generate(static_cast<size_t>(size_mb * 1024 * 1024));
    if (!files::write_atomic(generated, out.lua, files::Access::Shared) ||
        !files::write_atomic(each,
                             "for i = 1, #arg do dofile(arg[i]) end\n"
                             "local status = io.open('/proc/self/status')\n"
                             "for line in status:lines() do\n"
                             "  if line:find('^VmHWM:') then print(line) end\n"
                             "end\n",
                             files::Access::Shared)) {
      std::fprintf(stderr, "cannot write the input files in %s\n", dir.c_str());
      return 1;
    }
    fmt::print("generated tracker file: {:.1f} MB of Lua\n\n", out.lua.size() / 1048576.0);
  }

  const auto generated_ratio =
      compare("the generated tracker file, one process each", {driver, generated.string()},
              {*lua, each.string(), generated.string()}, runs, output);
  bool ok = generated_ratio.has_value();

  std::optional<Ratios> bench_ratio;
  const fs::path unpacked = dir / "bench";
  fs::create_directories(unpacked);
  const std::vector<fs::path> larger = unpack_bench_files(QY_BENCH_REAL_FILES, unpacked);
  if (larger.empty()) {
    fmt::print("no benchmark files found in {}\n", QY_BENCH_REAL_FILES);
    ok = false;
  } else {
    Commands c{{driver}, {*lua, each.string()}};
    const uintmax_t bytes = c.add(larger, 1);
    const auto& [ours, theirs] = c;
    bench_ratio = compare(fmt::format("larger real SavedVariables files: {} ({:.1f} MB) in one "
                                      "process each",
                                      larger.size(), bytes / 1048576.0),
                          ours, theirs, runs, output);
    ok = ok && bench_ratio.has_value();
  }

  const std::vector<fs::path> real = bench::real_lua_files({QY_REAL_FILES, QY_SHARED_REAL_FILES});
  if (real.empty()) {
    fmt::print("no real files found\n");
    ok = false;
  } else {
    // Looped to several hundred files, so that the files and not the start
    // of a process make up most of the time.
    const size_t loops = std::max<size_t>(1, 600 / real.size());
    Commands c{{driver}, {*lua, each.string()}};
    const uintmax_t bytes = c.add(real, loops);
    const auto& [ours, theirs] = c;
    ok = compare(fmt::format("real SavedVariables files: {} distinct, looped to {} ({:.1f} MB) in "
                             "one process each",
                             real.size(), ours.size() - 1, bytes / 1048576.0),
                 ours, theirs, runs, output)
             .has_value() &&
         ok;
  }
  if (generated_ratio && bench_ratio) {
    fmt::print(
        "summary: larger real files {:.1f}x lua5.4 (cpu {:.1f}x), generated tracker file {:.1f}x "
        "lua5.4 (cpu {:.1f}x)\n",
        bench_ratio->wall, bench_ratio->cpu, generated_ratio->wall, generated_ratio->cpu);
  }
  return ok ? 0 : 1;
}

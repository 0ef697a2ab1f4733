// Loading tracker data through the load cache, against its anchors in the
// same run: a cache hit of wow::load against one bare stat (and the bytes it
// reads, which must be none); the character list of three 20 MB accounts
// cold against warm; and a changed file's load, with its snapshot taken in
// the background, against the parse alone.
//
// Usage: gamedata_bench [size of each account's file in MB, default 20]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "../common/folder.h"
#include "../common/timing.h"
#include "files/files.h"
#include "luasv/luasv.h"
#include "shell/state.h"
#include "svgen.h"
#include "wow/characters.h"
#include "wow/load.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using namespace std::chrono_literals;

using bench::best_of;
using bench::seconds_since;

// Bytes this process has read through read() and friends so far.
uint64_t bytes_read() {
  std::ifstream in("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (in >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

void set_mtime(const fs::path& p, int64_t sec) {
  const struct timespec times[2] = {{sec, 0}, {sec, 0}};
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

std::string us(double s) {
  return fmt::format("{:.2f} µs", s * 1e6);
}
std::string ms(double s) {
  return fmt::format("{:.1f} ms", s * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  const double mb = argc > 1 ? std::atof(argv[1]) : 20.0;
  if (!(mb > 0)) {
    std::fprintf(stderr, "usage: gamedata_bench [MB per account]\n");
    return 2;
  }
  bench::Folder tmp;
  const fs::path client = tmp.path / "_forever_";
  const svgen::Output data = svgen::generate(static_cast<size_t>(mb * 1024 * 1024));
  std::vector<fs::path> files;
  for (const char* account : {"ACCOUNT#1", "ACCOUNT#2", "ACCOUNT#3"}) {
    const fs::path p = client / "WTF" / "Account" / account / "SavedVariables" / "Talvon.lua";
    fs::create_directories(p.parent_path());
    if (!files::write_atomic(p, data.lua, files::Access::Shared)) return 1;
    set_mtime(p, 1'700'000'000);
    files.push_back(p);
  }
  {
    const fs::path toc = client / "Interface" / "AddOns" / "Talvon" / "Talvon.toc";
    fs::create_directories(toc.parent_path());
    (void)files::write_atomic(toc, "## Version: 1.0.0\n", files::Access::Shared);
  }
  fmt::print("three accounts, {:.1f} MB of Lua each\n\n", data.lua.size() / 1048576.0);

  // ---- the character list, cold and warm ----
  wow::LoadCache cache;
  cache.root = tmp.path / "archive" / "addon";
  const std::optional<std::string> folder = client.string();
  auto t = Clock::now();
  const auto cold_list = wow::characters(cache, folder);
  const double cold = seconds_since(t);
  if (cold_list.files != 3) {
    std::fprintf(stderr, "the cold list loaded %llu files\n",
                 static_cast<unsigned long long>(cold_list.files));
    return 1;
  }
  wow::settle_snapshots(600s);  // the first snapshots, so they do not disturb what follows
  size_t listed = 0;
  const double warm =
      best_of(200, [&] { listed = wow::to_json(wow::characters(cache, folder)).size(); });
  fmt::print("wow_characters cold: {}   warm: {} ({} bytes of JSON)\n", ms(cold), us(warm), listed);
  fmt::print("  warm list {:.0f}x faster than cold (goal: at least 1,000x)\n\n", cold / warm);

  // ---- a cache hit: one stat, no read ----
  const fs::path& one = files[0];
  struct stat st {};
  const double bare = best_of(2000, [&] { ::stat(one.c_str(), &st); });
  const double hit = best_of(2000, [&] { (void)wow::load(cache, one); });
  const uint64_t calibrate = bytes_read();
  const uint64_t counted = bytes_read() - calibrate;  // what reading the counter costs
  const uint64_t before = bytes_read();
  for (int i = 0; i < 1000; ++i) (void)wow::load(cache, one);
  const uint64_t read = bytes_read() - before - counted;
  fmt::print("cache hit of wow::load: {} (one stat alone: {}); bytes read by 1,000 hits: {}\n\n",
             us(hit), us(bare), read);

  // ---- a changed file ----
  // The parsed tree outlives the timing, as the load cache's does.
  double parse = 1e300;
  for (int i = 0; i < 3; ++i) {
    t = Clock::now();
    auto parsed = luasv::parse(data.lua);
    parse = std::min(parse, seconds_since(t));
    if (!parsed) return 1;
  }
  std::string changed = data.lua;
  double load_call = 1e300, with_snapshot = 1e300;
  for (int round = 0; round < 3; ++round) {
    // The game rewrites the file with one value changed.
    const auto at = changed.find("[\"version\"] = ");
    if (at == std::string::npos) return 1;
    changed.replace(at, changed.find(',', at) - at, fmt::format("[\"version\"] = {}", 100 + round));
    if (!files::write_atomic(one, changed, files::Access::Shared)) return 1;
    set_mtime(one, 1'700'001'000 + round);
    t = Clock::now();
    if (!wow::load(cache, one)) return 1;
    load_call = std::min(load_call, seconds_since(t));
    wow::settle_snapshots(600s);
    with_snapshot = std::min(with_snapshot, seconds_since(t));
  }
  fmt::print("luasv::parse alone: {}\n", ms(parse));
  fmt::print("changed-file wow::load: {} = {:.2f}x the parse (goal: at most 2x)\n", ms(load_call),
             load_call / parse);
  fmt::print(
      "  its snapshot (compare, JSON, gzip, write) done in the background {} later;\n"
      "  parse and snapshot together: {:.2f}x the parse\n",
      ms(with_snapshot - load_call), with_snapshot / parse);
  return 0;
}

// Reading a large tracker file: luasv::parse against the Lua interpreter
// loading the same file, the memory of the parsed tree against the compact
// JSON, and our JSON reader against simdjson and nlohmann::json on the
// equivalent JSON. Usage: parse_bench [size in MB, default 60]
#include <malloc.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>
#include <nlohmann/json.hpp>

#include "../common/timing.h"
#include "files/files.h"
#include "json/json.h"
#include "luasv/luasv.h"
#include "svgen.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using bench::Clock;

using bench::best_of;
using bench::seconds_since;

// Bytes the allocator has handed out and not taken back.
size_t heap_in_use() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

std::optional<std::string> find_lua() {
  for (const char* p : {"/usr/bin/lua5.4", "/usr/local/bin/lua5.4"})
    if (access(p, X_OK) == 0) return p;
  return std::nullopt;
}

// Wall time of one whole interpreter process; nullopt when it fails.
std::optional<double> run_seconds(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto t = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  return seconds_since(t);
}

std::optional<double> best_process(int runs, const std::vector<std::string>& argv) {
  std::optional<double> best;
  for (int i = 0; i < runs; ++i) {
    auto s = run_seconds(argv);
    if (!s) return std::nullopt;
    best = best ? std::min(*best, *s) : *s;
  }
  return best;
}

double mb(size_t bytes) {
  return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

}  // namespace

int main(int argc, char** argv) {
  double size_mb = argc > 1 ? std::atof(argv[1]) : 60.0;
  if (!(size_mb > 0)) {
    std::fprintf(stderr, "usage: parse_bench [size in MB]\n");
    return 2;
  }

  char pattern[] = "/tmp/qy-parse-bench-XXXXXX";
  if (!mkdtemp(pattern)) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path lua_path = dir / "Talvon.lua";
  const fs::path json_path = dir / "Talvon.json";
  {
    auto t = Clock::now();
    svgen::Output out = svgen::generate(static_cast<size_t>(size_mb * 1024 * 1024));
    if (!files::write_atomic(lua_path, out.lua, files::Access::Shared) ||
        !files::write_atomic(json_path, out.json, files::Access::Shared)) {
      std::fprintf(stderr, "cannot write the input files in %s\n", dir.c_str());
      return 1;
    }
    fmt::print("input: generated {:.1f} MB of Lua and {:.1f} MB of JSON in {:.2f} s\n",
               mb(out.lua.size()), mb(out.json.size()), seconds_since(t));
  }
  auto lua_text = files::read_all(lua_path);
  auto json_text = files::read_all(json_path);
  if (!lua_text || !json_text) {
    std::fprintf(stderr, "cannot read the input files back\n");
    return 1;
  }

  // --- luasv::parse, timed without freeing the tree. The first run also
  // measures the tree's memory: what the allocator holds while the result
  // lives, beyond what it held before (the input included).
  std::vector<double> runs;
  size_t tree_bytes = 0;
  for (int i = 0; i < 6; ++i) {
    size_t before = heap_in_use();
    auto t = Clock::now();
    auto g = luasv::parse(*lua_text);
    runs.push_back(seconds_since(t));
    if (!g) {
      std::fprintf(stderr, "luasv::parse failed on the generated file: %s\n",
                   g.error().text.c_str());
      return 1;
    }
    if (i == 0) tree_bytes = heap_in_use() - before;
  }
  const double cold = runs.front();
  const double ours = *std::min_element(runs.begin() + 1, runs.end());
  fmt::print("luasv::parse: first run {:.1f} ms, best of the next five {:.1f} ms ({:.0f} MB/s)\n",
             cold * 1e3, ours * 1e3, mb(lua_text->size()) / ours);
  bool parsed_ok = true;

  // --- lua5.4: a whole process running the file as its main chunk (the same
  // as dofile), minus a process that runs nothing.
  std::optional<double> lua_load;
  if (auto lua = find_lua()) {
    auto empty = best_process(5, {*lua, "-e", ""});
    auto full = best_process(3, {*lua, lua_path.string()});
    if (empty && full) lua_load = *full - *empty;
    if (lua_load) {
      fmt::print("lua5.4 {} (process minus an empty run of {:.1f} ms): {:.1f} ms\n",
                 lua_path.filename().string(), *empty * 1e3, *lua_load * 1e3);
    } else {
      fmt::print("lua5.4: failed to load the file\n");
    }
  } else {
    fmt::print("lua5.4: not installed (scripts/setup installs it)\n");
  }

  // --- JSON readers on the equivalent compact JSON. Each reader's own parse
  // is timed; freeing the trees is not (simdjson's reused parser frees
  // nothing per document).
  double ours_json = bench::best_of_kept(5, [&] {
    auto v = json::parse(*json_text);
    parsed_ok = parsed_ok && v.has_value();
    return v;
  });
  simdjson::padded_string padded(*json_text);
  simdjson::dom::parser dom;
  double simd = best_of(5, [&] {
    simdjson::dom::element doc;
    parsed_ok = parsed_ok && dom.parse(padded).get(doc) == simdjson::SUCCESS;
  });
  double nlohmann_s = bench::best_of_kept(3, [&] {
    auto v = nlohmann::json::parse(*json_text, nullptr, false);
    parsed_ok = parsed_ok && !v.is_discarded();
    return v;
  });
  fmt::print("json::parse: {:.1f} ms, simdjson DOM: {:.1f} ms, nlohmann::json: {:.1f} ms\n",
             ours_json * 1e3, simd * 1e3, nlohmann_s * 1e3);

  std::error_code ec;
  fs::remove_all(dir, ec);

  auto ratio = [](double ours_s, double theirs_s) {
    return ours_s <= theirs_s ? fmt::format("{:.1f}x faster", theirs_s / ours_s)
                              : fmt::format("{:.1f}x slower", ours_s / theirs_s);
  };
  fmt::print("\n");
  fmt::print("luasv::parse: {:.1f} ms for {:.1f} MB (first run {:.1f} ms)\n", ours * 1e3,
             mb(lua_text->size()), cold * 1e3);
  if (lua_load) {
    fmt::print("lua5.4 load: {:.1f} ms\n", *lua_load * 1e3);
    fmt::print("luasv vs lua5.4: {} (first run: {})\n", ratio(ours, *lua_load),
               ratio(cold, *lua_load));
  }
  fmt::print("parsed tree: {:.1f} MB, compact JSON: {:.1f} MB, tree/JSON: {:.2f}x\n",
             mb(tree_bytes), mb(json_text->size()),
             static_cast<double>(tree_bytes) / static_cast<double>(json_text->size()));
  fmt::print("json::parse vs simdjson DOM: {}\n", ratio(ours_json, simd));
  fmt::print("json::parse vs nlohmann::json: {}\n", ratio(ours_json, nlohmann_s));
  if (!parsed_ok) {
    std::fprintf(stderr, "a JSON reader failed on the generated JSON\n");
    return 1;
  }
  return 0;
}

// Reading SavedVariables data in one process, from bytes already in memory:
// luasv::parse against the Lua interpreter embedded in this program (load
// and run the same bytes as a chunk), both timed the same way, best and
// median of several runs; the parsed tree's memory against the Lua text;
// and our readers against simdjson on the equivalent JSON.
//
// Usage: parse_bench [size of the generated file in MB, default 60] [runs, default 5]
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <simdjson.h>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
}

#include "../common/real_files.h"
#include "../common/timing.h"
#include "files/files.h"
#include "json/json.h"
#include "luasv/luasv.h"
#include "svgen.h"

namespace {

namespace fs = std::filesystem;
using bench::Clock;
using bench::seconds_since;

struct Times {
  std::vector<double> runs;
  double best() const { return *std::min_element(runs.begin(), runs.end()); }
  double median() const { return bench::median(runs); }
};

// Runs `work` `runs` times; what it returns is dropped after the clock stops
// (freeing is timed on neither side).
template <class Work>
Times timed(int runs, Work work) {
  Times t;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    [[maybe_unused]] auto kept = work();
    t.runs.push_back(seconds_since(start));
  }
  return t;
}

// The Lua side: a fresh interpreter state per run, made before the clock
// starts and closed after it stops; the chunk is loaded from the bytes and
// run, which builds the same tables.
struct LuaState {
  lua_State* L = luaL_newstate();
  LuaState() { luaL_openlibs(L); }
  ~LuaState() { lua_close(L); }
  LuaState(const LuaState&) = delete;
};

bool lua_run(lua_State* L, std::string_view bytes) {
  return luaL_loadbuffer(L, bytes.data(), bytes.size(), "=input") == LUA_OK &&
         lua_pcall(L, 0, 0, 0) == LUA_OK;
}

// Lua's load from memory of each text in `texts`, one state for the round.
Times lua_times(int runs, const std::vector<std::string_view>& texts, bool& ok) {
  Times t;
  for (int i = 0; i < runs; ++i) {
    std::vector<std::unique_ptr<LuaState>> states;
    for (size_t k = 0; k < texts.size(); ++k) states.push_back(std::make_unique<LuaState>());
    const auto start = Clock::now();
    for (size_t k = 0; k < texts.size(); ++k) ok = lua_run(states[k]->L, texts[k]) && ok;
    t.runs.push_back(seconds_since(start));
  }
  return t;
}

Times ours_times(int runs, const std::vector<std::string_view>& texts, bool& ok) {
  return timed(runs, [&] {
    std::vector<luasv::Globals> trees;
    trees.reserve(texts.size());
    for (std::string_view text : texts) {
      auto g = luasv::parse(text);
      ok = ok && g.has_value();
      if (g) trees.push_back(std::move(*g));
    }
    return trees;
  });
}

// Anonymous memory of this process: the heap and every private mapping,
// which is where a parsed tree lives however it is allocated.
size_t anonymous_bytes() {
  std::ifstream in("/proc/self/smaps_rollup");
  std::string key;
  size_t kb = 0;
  while (in >> key) {
    if (key == "Anonymous:") {
      in >> kb;
      return kb * 1024;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

// The memory `copies` trees of each text hold while they live: anonymous
// memory with them alive minus without, freed heap handed back first.
double tree_bytes(const std::vector<std::string_view>& texts, int copies, bool& ok) {
  malloc_trim(0);
  const size_t before = anonymous_bytes();
  std::vector<luasv::Globals> trees;
  for (int c = 0; c < copies; ++c) {
    for (std::string_view text : texts) {
      auto g = luasv::parse(text);
      ok = ok && g.has_value();
      if (g) trees.push_back(std::move(*g));
    }
  }
  malloc_trim(0);
  const size_t after = anonymous_bytes();
  return after > before ? static_cast<double>(after - before) / copies : 0.0;
}

double mb(double bytes) {
  return bytes / (1024.0 * 1024.0);
}

std::string ms(double s) {
  return fmt::format("{:8.1f} ms", s * 1e3);
}

std::vector<std::string> real_texts() {
  std::vector<std::string> out;
  for (const fs::path& p : bench::real_lua_files({QY_REAL_FILES, QY_SHARED_REAL_FILES}))
    if (auto text = files::read_all(p)) out.push_back(std::move(*text));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const double size_mb = argc > 1 ? std::atof(argv[1]) : 60.0;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (!(size_mb > 0) || runs < 1) {
    std::fprintf(stderr, "usage: parse_bench [size in MB] [runs]\n");
    return 2;
  }
  bool ok = true;
  const svgen::Output generated = svgen::generate(static_cast<size_t>(size_mb * 1024 * 1024));
  const std::string& lua_text = generated.lua;
  const std::string& json_text = generated.json;
  fmt::print("generated: {:.1f} MB of Lua, {:.1f} MB of the equivalent compact JSON\n",
             mb(lua_text.size()), mb(json_text.size()));
  fmt::print("{} runs of each; freeing the result is timed on neither side\n\n", runs);

  // ---- the generated tracker file ----
  const Times ours = ours_times(runs, {lua_text}, ok);
  const Times lua = lua_times(runs, {lua_text}, ok);
  const Times ours_json = timed(runs, [&] {
    auto v = json::parse(json_text);
    ok = ok && v.has_value();
    return v;
  });
  simdjson::padded_string padded(json_text);
  simdjson::dom::parser dom;
  const Times simd = timed(runs, [&] {
    simdjson::dom::element doc;
    ok = ok && dom.parse(padded).get(doc) == simdjson::SUCCESS;
    return 0;
  });
  fmt::print("{:<36} {:>11} {:>11}\n", "", "best", "median");
  auto row = [](std::string_view what, const Times& t) {
    fmt::print("{:<36} {} {}\n", what, ms(t.best()), ms(t.median()));
  };
  row("luasv::parse (Lua text)", ours);
  row("embedded Lua 5.4 load+run", lua);
  row("json::parse (JSON text)", ours_json);
  row("simdjson DOM (JSON text)", simd);
  fmt::print("  luasv::parse vs embedded Lua: {:.1f}x faster (median), {:.1f}x (best)\n",
             lua.median() / ours.median(), lua.best() / ours.best());
  fmt::print("  luasv::parse vs simdjson on the JSON: {:.1f}x its time (median)\n",
             ours.median() / simd.median());
  fmt::print("  json::parse vs simdjson: {:.1f}x its time (median)\n\n",
             ours_json.median() / simd.median());

  const double tree = tree_bytes({lua_text}, 1, ok);
  fmt::print("parsed tree: {:.1f} MB = {:.2f}x the Lua text, {:.2f}x the compact JSON\n\n",
             mb(tree), tree / lua_text.size(), tree / json_text.size());

  // ---- the real files, looped ----
  const std::vector<std::string> real = real_texts();
  if (real.empty()) {
    fmt::print("no real files found\n");
    return 1;
  }
  std::vector<std::string_view> looped;
  size_t bytes = 0;
  while (looped.size() < 600) {
    for (const std::string& t : real) {
      looped.emplace_back(t);
      bytes += t.size();
    }
  }
  const Times ours_real = ours_times(runs, looped, ok);
  const Times lua_real = lua_times(runs, looped, ok);
  fmt::print("real files: {} distinct, looped to {} ({:.1f} MB)\n", real.size(), looped.size(),
             mb(bytes));
  row("luasv::parse", ours_real);
  row("embedded Lua 5.4 load+run", lua_real);
  fmt::print("  luasv::parse vs embedded Lua: {:.1f}x faster (median)\n\n",
             lua_real.median() / ours_real.median());

  // The memory of a small tree is too little to see alone: many copies of
  // each file are kept and the sum divided.
  std::vector<double> ratios;
  fmt::print("tree memory of each real file (1000 copies kept, per copy):\n");
  for (const std::string& t : real) {
    const double per = tree_bytes({t}, 1000, ok);
    ratios.push_back(per / t.size());
    fmt::print("  {:8} bytes of Lua: tree {:9.0f} bytes = {:.2f}x\n", t.size(), per,
               per / t.size());
  }
  std::sort(ratios.begin(), ratios.end());
  fmt::print("  median tree/Lua text: {:.2f}x (no real file here reaches 100 KB)\n",
             ratios[ratios.size() / 2]);

  if (!ok) {
    std::fprintf(stderr, "a reader failed on its input\n");
    return 1;
  }
  return 0;
}

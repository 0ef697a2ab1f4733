// Our reader against the real Lua interpreter, on the files the game wrote
// (small ones of the test fixtures and larger ones of other addons), on a
// generated tracker file and on a corpus of tricky but valid Lua.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <zlib.h>

#include "json/json.h"
#include "lua_dump.h"
#include "luasv/luasv.h"
#include "support/temp_dir.h"
#include "svgen.h"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;

// A global assigned nil is null for us but never reaches Lua's environment
// (the game writes such assignments for addons that have nothing to save).
json::Value without_nil_globals(const luasv::Globals& g) {
  std::vector<std::pair<std::string, json::Value>> members;
  for (const auto& [name, value] : g)
    if (!value.is_null()) members.emplace_back(name, value);
  return json::Value::object(std::move(members));
}

void expect_same_as_lua(const fs::path& file) {
  SCOPED_TRACE(file.string());
  auto ours = luasv::parse(read_file(file));
  ASSERT_TRUE(ours) << ours.error();
  auto theirs = luasv_test::lua_globals(file.string());
  ASSERT_TRUE(theirs) << theirs.error();
  EXPECT_EQ(luasv_test::first_difference(without_nil_globals(*ours), *theirs), "");
}

TEST(LuasvDifferential, InterpreterIsInstalled) {
  auto lua = luasv_test::lua_interpreter();
  ASSERT_TRUE(lua) << lua.error();
}

TEST(LuasvDifferential, FilesTheGameWrote) {
  std::vector<fs::path> files;
  for (const auto& e : fs::directory_iterator(fs::path(QY_FIXTURES) / "savedvariables"))
    if (e.path().extension() == ".lua") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  for (const fs::path& f : files) expect_same_as_lua(f);
}

// Larger files other addons wrote (many tables with string keys, long
// texts, Cyrillic), gzip-compressed in the shared benchmark fixtures.
TEST(LuasvDifferential, LargerFilesOfOtherAddons) {
  std::vector<fs::path> packed;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(QY_BENCH_FIXTURES, ec))
    if (e.path().extension() == ".gz") packed.push_back(e.path());
  if (packed.empty()) GTEST_SKIP() << "no files in " << QY_BENCH_FIXTURES;
  std::sort(packed.begin(), packed.end());
  testing_support::TempDir dir;
  for (const fs::path& gz : packed) {
    gzFile in = gzopen(gz.c_str(), "rb");
    ASSERT_NE(in, nullptr) << gz;
    std::string lua;
    char buf[1 << 16];
    for (int n; (n = gzread(in, buf, sizeof buf)) > 0;) lua.append(buf, static_cast<size_t>(n));
    gzclose(in);
    const fs::path file = dir / gz.stem();
    testing_support::write_file(file, lua);
    expect_same_as_lua(file);
  }
}

TEST(LuasvDifferential, GeneratedTrackerFile) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "Talvon.lua", svgen::generate(1 << 20).lua);
  expect_same_as_lua(dir / "Talvon.lua");
}

// Valid Lua on which both readers must agree. Left out on purpose, because
// our reader's rules differ from Lua's there:
//   float keys ([2.0] is the text "2.0" for us, the integer 2 for Lua);
//   decimal escapes above 255 and "\u{...}" (Lua: an error and a code
//   point; us: modulo 256 and a plain "u");
//   1e309 (an infinite float in Lua, null and so dropped from tables here);
//   "1.#INF", "-inf", "-nan", "+5", missing separators, raw line breaks in
//   strings and unknown escapes (errors in Lua);
//   [nil] keys (a run-time error in Lua; the text "null" for us);
//   an index given twice ({[1]='a', [1]='b'} is an object for us, since a
//   repeated key never makes an array; Lua keeps one entry, an array);
//   a keyed nil after a value ({[1]=1, [1]=nil}: Lua removes the entry, we
//   drop only the nil) and a positional entry before a keyed one of the same
//   index ({8, [1]=7}: Lua stores positional entries last);
//   -9223372036854775808 (Lua negates the float 2^63, we read the integer);
//   hexadecimal beyond 2^63 - 1 (Lua wraps around, we give null).
constexpr std::string_view kAgreed =
    "\xEF\xBB\xBF"
    R"LUA(-- numbers
n_int = 5 n_float = 5.0 n_neg = -17 n_point = 5. n_lead = .5 n_exp = 1e5 n_small = 2.5e-3
n_hex = 0x1F n_neghex = -0x10 n_max = 9223372036854775807 n_big = 9223372036854775808
n_tiny = 1e-400 n_subnormal = 4.9e-324 n_words = {inf, nan, 1}
-- strings
s_escapes = "\a\b\f\n\r\t\v\\\"\'"
s_hex = "\x41\x4a\x4A" s_dec = "\0677\65\066x\255"
s_z = "a\z
      b" s_newline = "a\
b"
s_bytes = "\xC3\x28 \xFF \xF0\x9F\x98 \xC3\xA9"
s_single = 'say "hi"'
s_long = [==[
a ]] ]=] b]==]
s_empty = "" s_empty_long = [[]]
--[==[ a long
comment ]==]
-- tables
t_empty = {} t_nil = {nil} t_trailing = {1, nil} t_gap = {nil, 2}
t_order = {[3]='c', [1]='a', [2]='b'} t_sparse = {[1]='a', [3]='c'}
t_keys = {[-1]=5, [true]=1, [false]=0, [0]='z', ["s p"]=2, name=3}
t_seps = {a = 1; b = 2,} t_nested = {{}, {1, {2, {3}}}, {a = {b = {}}}}
t_mixed = {"x", "y", n = 2, [10] = "ten"}
t_game = {
	["link"] = "|cff1eff00|Hitem:1234::::|h[Thing]|h|r",
	"item:1", -- [1]
	nil, -- [2]
	{
		["size"] = 16,
	}, -- [3]
}
)LUA";

TEST(LuasvDifferential, AgreedCorpus) {
  testing_support::TempDir dir;
  testing_support::write_file(dir / "corpus.lua", kAgreed);
  expect_same_as_lua(dir / "corpus.lua");
}

}  // namespace

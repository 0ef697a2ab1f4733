#include <gtest/gtest.h>

#include "json/json.h"
#include "lua_dump.h"
#include "luasv/luasv.h"
#include "svgen.h"

namespace {

// The generator writes the same data twice, as the game's Lua and as the
// value model's JSON; reading the Lua must give exactly the JSON.
TEST(LuasvGenerated, TrackerFileReadsAsItsJson) {
  const size_t target = 1 << 20;
  svgen::Output out = svgen::generate(target);
  EXPECT_GT(out.lua.size(), target * 9 / 10);
  EXPECT_LT(out.lua.size(), target * 11 / 10);

  auto globals = luasv::parse(out.lua);
  ASSERT_TRUE(globals) << globals.error();
  auto expected = json::parse(out.json);
  ASSERT_TRUE(expected) << expected.error();
  std::vector<std::pair<std::string, json::Value>> members(globals->begin(), globals->end());
  json::Value ours = json::Value::object(std::move(members));
  EXPECT_EQ(luasv_test::first_difference(ours, *expected), "");
  EXPECT_EQ(json::to_string(ours), out.json);
  EXPECT_NE(out.lua.find("-- [1]\n"), std::string::npos);
}

}  // namespace

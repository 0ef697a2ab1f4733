#pragma once
// A value written the way an addon saves it: Lua source, read through the
// SavedVariables reader.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "json/json.h"
#include "luasv/luasv.h"

namespace testing_support {

inline json::Value lua(std::string_view expr) {
  auto globals = luasv::parse("X = " + std::string(expr));
  EXPECT_TRUE(globals) << (globals ? "" : globals.error().text);
  if (!globals) return {};
  return globals->at("X");
}

}  // namespace testing_support

#pragma once
// Runs the real Lua interpreter over a SavedVariables file and reads back the
// globals it assigned, as dump_globals.lua prints them.
#include <string>

#include "common/result.h"
#include "json/json.h"

namespace luasv_test {

// The interpreter's path; an error naming the fix when it is not installed.
Result<std::string> lua_interpreter();

// The globals of `lua_file` as a JSON object in the value model, strings
// decoded like our reader decodes them. Fails on an interpreter error or
// when it runs longer than a minute.
Result<json::Value> lua_globals(const std::string& lua_file);

// Where `ours` and `theirs` first differ (a path like .TalvonDB.markets),
// or "" when they are equal.
std::string first_difference(const json::Value& ours, const json::Value& theirs);

}  // namespace luasv_test

#pragma once
// Reader for the game's SavedVariables files: Lua source made only of
// assignments of global names to data (numbers, strings, booleans, nil and
// nested tables). The data is read as text, never run.
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "common/result.h"
#include "json/json.h"

namespace luasv {

// Global name -> value, names in byte order. A global assigned nil is present
// and null. Look-ups take a string_view: `globals.find("TalvonDB")`.
using Globals = std::map<std::string, json::Value, std::less<>>;

// Nested tables deeper than this are refused, so a hostile file cannot
// exhaust the stack.
inline constexpr size_t MAX_DEPTH = 512;

// Reads a whole file (any encoding; strings are decoded as UTF-8 with
// ill-formed sequences replaced by U+FFFD). Any error rejects the whole file
// with "SavedVariables parse error at line {n}: {detail}".
Checked<Globals> parse(std::string_view bytes);

// The text as a double-quoted Lua string literal that `parse` reads back
// byte for byte: backslash, quote, line feed and carriage return escaped by
// name, other control bytes as three-digit decimal escapes.
std::string quote(std::string_view text);

}  // namespace luasv

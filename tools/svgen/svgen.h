#pragma once
// Synthetic tracker-addon SavedVariables data for tests and benchmarks: the
// global TalvonDB with characters (bags, bank, mail, gear, quests,
// professions, reputation, ...) and auction-house scans, written the way the
// game writes the file, together with its compact JSON in the value model.
// The output depends only on the target size.
#include <cstddef>
#include <string>

#include "json/json.h"

namespace svgen {

struct Output {
  json::Value globals;  // object: global name -> value
  std::string lua;      // the SavedVariables file
  std::string json;     // json::to_string(globals)
};

// A file of about `target_bytes` bytes of Lua text (never much less than the
// characters alone take).
Output generate(size_t target_bytes);

// The game's way of writing a SavedVariables file: one "name = value" per
// global, tables spread over lines with tab indents and "-- [n]" after
// positional entries, keys in a hash-like order. Integer-looking keys are
// written as integers.
std::string to_lua(const json::Value& globals);

}  // namespace svgen

#pragma once
// Synthetic SavedVariables data for tests and benchmarks, written the way the
// game writes the file, together with its compact JSON in the value model:
// the tracker addon's global TalvonDB with characters (bags, bank, mail,
// gear, quests, professions, reputation, ...) and auction-house scans, and
// the collector addon's file. The output depends only on the sizes asked.
#include <cstddef>
#include <string>

#include "json/json.h"

namespace svgen {

struct Output {
  json::Value globals;  // object: global name -> value
  std::string lua;      // the SavedVariables file
  std::string json;     // json::to_string(globals)
};

// What a generated tracker file holds besides characters and scans.
struct Shape {
  // The world tables the sightings reader walks (nodes, creatures, quest
  // places and rewards, trainers, rares, gear, bosses, recipes, suffixes),
  // about a quarter of the bytes, and flight times between the characters'
  // flight paths.
  bool world = false;
};

// A file of about `target_bytes` bytes of Lua text (never much less than the
// characters alone take).
Output generate(size_t target_bytes, const Shape& shape = {});

// The collector addon's SavedVariables file: WowQuillorySightings with
// `facts` facts of mixed kinds seen by its characters, `older` entries of
// `older_facts` facts each from earlier client versions, and WowQuilloryDB
// with pending trophies and collected ones. Only the counts decide it.
struct CollectorShape {
  size_t facts = 1'000;
  size_t older = 2;
  size_t older_facts = 200;
  size_t characters = 8;
  size_t pending = 40;
  size_t trophies = 600;
};
Output collector(const CollectorShape& shape);

// The game's way of writing a SavedVariables file: one "name = value" per
// global, tables spread over lines with tab indents and "-- [n]" after
// positional entries, keys in a hash-like order. Integer-looking keys are
// written as integers.
std::string to_lua(const json::Value& globals);

}  // namespace svgen

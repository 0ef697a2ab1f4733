#pragma once
// The world sub-tables of the tracker addon's data, for generate().
#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "parts.h"

namespace svgen {

// The world tables with about `entries` entries in all, as members of
// TalvonDB.
parts::Members world_tables(size_t entries, const std::vector<parts::Item>& cat);

// `n` flight times between the given flight path names ("From > To").
parts::Members linked_flights(size_t n, const std::vector<std::string>& names);

}  // namespace svgen

#pragma once
// What the two halves of the tracker reader share: a row built member by
// member in byte order, the value rules for positions and counts, and the
// node-name map that links flight masters and flight times to flight paths.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json.h"

namespace sightings::tracker {

// One sighting row. Members are added in byte order of their names, which
// is the order the row keeps, so building one sorts nothing; a member
// without a value is simply not added.
class Row {
 public:
  explicit Row(std::string_view kind) : kind_(kind) {}

  Row& add(std::string_view key, json::Value v) {
    // "k" takes its place among the others.
    if (!kind_added_ && key > "k") add_kind();
    members_[n_++] = {key, std::move(v)};
    return *this;
  }
  template <class T>
  Row& maybe(std::string_view key, const std::optional<T>& v) {
    if (v) add(key, json::Value(*v));
    return *this;
  }
  json::Value done() {
    if (!kind_added_) add_kind();
    return json::Value::object_from_sorted(std::span(members_.data(), n_));
  }

 private:
  void add_kind() {
    kind_added_ = true;
    members_[n_++] = {"k", json::Value(kind_)};
  }

  std::string_view kind_;
  bool kind_added_ = false;
  std::array<std::pair<std::string_view, json::Value>, 10> members_;
  size_t n_ = 0;
};

// A position on a map: both values numbers from 0 to 1, kept as floats.
struct Position {
  double x = 0;
  double y = 0;
};
std::optional<Position> position(const json::Value& x, const json::Value& y);

// A JSON integer above 0; a JSON integer from 0.
std::optional<int64_t> positive(const json::Value& v);
std::optional<int64_t> non_negative(const json::Value& v);

// Flight path names to node ids, across every character of one table.
using NodeNames = std::map<std::string, int64_t, std::less<>>;

// The steps bound to characters and scans, in the order the reader runs
// them; each appends its rows.
void flight_paths_and_routes(const json::Value& characters, NodeNames& names,
                             std::vector<json::Value>& rows);
void guide_services(const json::Value& characters, const NodeNames& names,
                    std::vector<json::Value>& rows);
void flight_times(const json::Value& flights, const NodeNames& names,
                  std::vector<json::Value>& rows);
void markets(const json::Value& markets, std::vector<json::Value>& rows);

// The character objects of the table, in entry order.
std::vector<json::Value> characters(const json::Value& characters);

}  // namespace sightings::tracker

#pragma once
// Short builders for the values the JSON tests compare against.
#include <string>
#include <utility>
#include <vector>

#include "json/json.h"

namespace json_test {

inline json::Value arr(std::vector<json::Value> v) {
  return json::Value::array(std::move(v));
}
inline json::Value obj(std::vector<std::pair<std::string, json::Value>> m) {
  return json::Value::object(std::move(m));
}

}  // namespace json_test

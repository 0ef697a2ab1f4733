#pragma once
// Number tokens of SavedVariables files.
#include <cstddef>
#include <optional>
#include <string_view>

#include "json/json.h"

namespace luasv {

struct NumberToken {
  size_t end;  // offset just past the token
  // The value (null for non-finite numbers and out-of-range hexadecimal);
  // absent when the token is not a number at all.
  std::optional<json::Value> value;
};

// Reads the number token starting at `start`, whose first byte is "+", "-",
// "." or a digit.
NumberToken read_number(std::string_view bytes, size_t start);

}  // namespace luasv

#pragma once
// JSON written out in a test, as a value.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>

#include "json/json.h"

namespace testing_support {

// The value `text` writes; a text that does not parse ends the test.
inline json::Value parsed(std::string_view text) {
  auto v = json::parse(text);
  if (!v) throw std::runtime_error(v.error().text + ": " + std::string(text));
  return std::move(*v);
}

}  // namespace testing_support

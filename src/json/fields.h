#pragma once
// Typed reading of a record's members, for the program's own small files:
// each getter's detail names the key and what was wrong with it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "json/json.h"

namespace json {

// A text or null.
Value text_or_null(const std::optional<std::string>& s);

Checked<std::string> required_text(const Value& object, std::string_view key);
Checked<bool> required_bool(const Value& object, std::string_view key);
// A whole number of seconds, not below 0.
Checked<uint64_t> required_seconds(const Value& object, std::string_view key);
// Absent or null: none.
Checked<std::optional<std::string>> optional_text(const Value& object, std::string_view key);

}  // namespace json

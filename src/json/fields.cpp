/*
 * Reads typed members of a record: find() tells whether the key is there, the value's own accessor
 * tests its kind without converting, and either failure becomes a Bad naming the key.
 */
#include "json/fields.h"

#include <fmt/format.h>

namespace json {

Value text_or_null(const std::optional<std::string>& s) {
  return s ? Value(*s) : Value();
}

Checked<std::string> required_text(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  // A value that is no object ends here too, as find() gives null for it.
  if (v == nullptr) return Bad(fmt::format("`{}` is missing", key));
  auto s = v->as_string();
  if (!s) return Bad(fmt::format("`{}` is not a text", key));
  return std::string(*s);
}

Checked<bool> required_bool(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (v == nullptr) return Bad(fmt::format("`{}` is missing", key));
  auto b = v->as_bool();
  if (!b) return Bad(fmt::format("`{}` is not true or false", key));
  return *b;
}

Checked<uint64_t> required_seconds(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  if (v == nullptr) return Bad(fmt::format("`{}` is missing", key));
  auto seconds = v->as_int();
  // A float such as 5.0 is refused, since as_int() takes Int only. The sign is tested before the
  // cast, which would turn -1 into 2^64 - 1.
  if (!seconds || *seconds < 0)
    return Bad(fmt::format("`{}` is not a whole number of seconds", key));
  return static_cast<uint64_t>(*seconds);
}

Checked<std::optional<std::string>> optional_text(const Value& object, std::string_view key) {
  const Value* v = object.find(key);
  // An empty text is not null, so it comes back as a present value.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  auto s = v->as_string();
  if (!s) return Bad(fmt::format("`{}` is not a text", key));
  return std::optional<std::string>(*s);
}

}  // namespace json

// Arbitrary bytes through the reader; whatever it accepts must come back
// unchanged through the writers.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "json/json.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto value = json::parse(text);
  const auto strict = json::parse(text, {.reject_duplicate_keys = true});
  if (!value) {
    // Refusing duplicate keys may only narrow what is accepted: text the default reader refuses
    // must be refused here too.
    check(!strict);
    return 0;
  }
  if (strict) check(*strict == *value);

  const std::string compact = json::to_string(*value);
  // The size computed without writing must match the bytes written exactly.
  check(json::compact_size(*value) == compact.size());
  // Read strictly, because the writer must not put out a key twice even when the input held
  // duplicates.
  const auto again = json::parse(compact, {.reject_duplicate_keys = true});
  check(again && *again == *value);
  check(json::to_string(*again) == compact);

  const auto pretty = json::parse(json::to_pretty(*value));
  check(pretty && *pretty == *value);
  return 0;
}

/*
 * Supplies the clock, converts file times to Unix seconds and reads texts so that an empty one
 * counts as absent.
 */
#include <chrono>

#include "common/clock.h"
#include "wow/load.h"

namespace wow {

uint64_t now() {
  return unix_now();
}

uint64_t mtime(fs::file_time_type t) {
  const auto sys = std::chrono::file_clock::to_sys(t);
  const auto secs = std::chrono::floor<std::chrono::seconds>(sys.time_since_epoch()).count();
  // A time before 1970 has a negative count, which the cast alone would make huge.
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

std::optional<std::string> nonempty_text(const json::Value& v) {
  auto s = v.as_string();
  if (!s || s->empty()) return std::nullopt;
  return std::string(*s);
}

}  // namespace wow

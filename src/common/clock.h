#pragma once
// The wall clock as files and the wire carry it: whole Unix seconds; and
// the one rule for times and days stored under it.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/saturate.h"

// Now in whole Unix seconds; 0 when the clock reads earlier than 1970.
inline uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

// Every time kept across passes (in a file or in memory) was stored under a
// clock that may have run ahead, or the clock has been set back since. No
// rule sets a time further ahead of now than the longest span it stands for
// (a pause the service asked for, a retry wait, a schedule slot; 0 for the
// stamp of something done): one further ahead is worked out again from now,
// so that after any jump a wait is at worst its own length from now, never
// the distance the clock jumped. The caller stores what it was given back,
// or the next pass finds the same far time again.
namespace stored {

// Whether `at` lies further ahead of `now` than `longest` seconds.
constexpr bool too_far(uint64_t at, uint64_t now, uint64_t longest) {
  return at > sat::add(now, longest);
}

// `at`, or now + `longest` when it lies further ahead. Whether it changed.
constexpr bool rein(uint64_t& at, uint64_t now, uint64_t longest) {
  if (!too_far(at, now, longest)) return false;
  at = sat::add(now, longest);
  return true;
}

// Whether a day recorded as done ("YYYY-MM-DD", whose byte order is calendar
// order) can be trusted: a day later than today was recorded under a clock
// that ran ahead.
constexpr bool day_trusted(std::string_view day, std::string_view today) {
  return !(today < day);
}

}  // namespace stored

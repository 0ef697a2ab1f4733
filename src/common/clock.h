#pragma once
// The wall clock as files and the wire carry it: whole Unix seconds.
#include <chrono>
#include <cstdint>

// Now in whole Unix seconds; 0 when the clock reads earlier than 1970.
inline uint64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto secs = std::chrono::floor<std::chrono::seconds>(since).count();
  return secs > 0 ? static_cast<uint64_t>(secs) : 0;
}

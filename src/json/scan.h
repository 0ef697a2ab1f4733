#pragma once
// Word-at-a-time scanning of string contents, shared by the reader and the
// writers: both stop at the same bytes.
#include <cstdint>

namespace json::scan {

constexpr uint64_t kOnes = 0x0101010101010101ull;
constexpr uint64_t kHigh = 0x8080808080808080ull;

// Flags (high bit per byte) the quote, the backslash and control characters
// in eight bytes. The lowest flagged byte is exact; flags above it may not
// be, so callers act on the first one only.
inline uint64_t string_stops(uint64_t w) {
  const uint64_t q = w ^ (kOnes * '"');
  const uint64_t b = w ^ (kOnes * '\\');
  const uint64_t quote = (q - kOnes) & ~q;
  const uint64_t backslash = (b - kOnes) & ~b;
  const uint64_t control = (w - kOnes * 0x20) & ~w;
  return (quote | backslash | control) & kHigh;
}

}  // namespace json::scan

#pragma once
// Scanning many bytes at once where the reader spends its time: the blanks
// that indent every line, the body of a quoted string, the digits of a
// number. Each has a plain loop for the last few bytes of the input, and
// none reads outside it.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "text/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace luasv::scan {

// The first byte at or after `i` that is not a blank (tab, line feed, form
// feed, carriage return, space; not vertical tab), or `n`.
inline size_t past_blanks(const char* p, size_t i, size_t n, const bool* blank) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    // 9..13 but not 11, or 32.
    const __m128i t = _mm_sub_epi8(v, _mm_set1_epi8(9));
    const __m128i low = _mm_cmpeq_epi8(_mm_min_epu8(t, _mm_set1_epi8(4)), t);
    const __m128i vtab = _mm_cmpeq_epi8(v, _mm_set1_epi8(11));
    const __m128i space = _mm_cmpeq_epi8(v, _mm_set1_epi8(32));
    const __m128i is_blank = _mm_or_si128(_mm_andnot_si128(vtab, low), space);
    const auto other = static_cast<unsigned>(~_mm_movemask_epi8(is_blank)) & 0xFFFFu;
    if (other != 0) return i + static_cast<size_t>(std::countr_zero(other));
    i += 16;
  }
#endif
  while (i < n && blank[static_cast<unsigned char>(p[i])]) ++i;
  return i;
}

// The first `quote` or backslash at or after `i`, or `n`. With
// `beyond_ascii`, also tells whether a byte passed on the way has its high
// bit set (text beyond ASCII, which needs a check); without, nothing of that
// is computed.
inline size_t to_quote_or_backslash(const char* p, size_t i, size_t n, char quote,
                                    bool* beyond_ascii = nullptr) {
  unsigned high = 0;
#if defined(__SSE2__)
  const __m128i q = _mm_set1_epi8(quote);
  const __m128i bs = _mm_set1_epi8('\\');
  while (i + 16 <= n) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    const auto hit = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, q), _mm_cmpeq_epi8(v, bs))));
    if (hit != 0) {
      if (beyond_ascii != nullptr) {
        // Only the bytes before the hit.
        high |= static_cast<unsigned>(_mm_movemask_epi8(v)) & ((hit & (0u - hit)) - 1);
        *beyond_ascii = high != 0;
      }
      return i + static_cast<size_t>(std::countr_zero(hit));
    }
    if (beyond_ascii != nullptr) high |= static_cast<unsigned>(_mm_movemask_epi8(v));
    i += 16;
  }
#endif
  while (i < n && p[i] != quote && p[i] != '\\') high |= static_cast<unsigned char>(p[i++]) & 0x80u;
  if (beyond_ascii != nullptr) *beyond_ascii = high != 0;
  return i;
}

// Reads up to `most` (at most 18) decimal digits at `i` into `value`;
// returns the position after them.
inline size_t digits(const char* p, size_t i, size_t n, size_t most, uint64_t& value) {
  static constexpr uint64_t kPow10[] = {1,      10,      100,      1000,     10000,
                                        100000, 1000000, 10000000, 100000000};
  uint64_t acc = 0;
  size_t taken = 0;
  while (taken + 8 <= most && i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    // Byte by byte from the lowest: a byte below '0' borrows only from the
    // bytes above it, which come after the first non-digit anyway.
    const uint64_t t = w - 0x3030303030303030ull;
    const uint64_t stops = (t | (t + 0x7676767676767676ull)) & 0x8080808080808080ull;
    const size_t d = stops == 0 ? 8 : static_cast<size_t>(std::countr_zero(stops)) / 8;
    if (d == 0) break;
    // The digits moved to the top, leading zeros below: eight digits at once.
    uint64_t x = t << (8 * (8 - d));
    x = x * 10 + (x >> 8);
    x = (((x & 0x000000FF000000FFull) * (100 + (1000000ull << 32))) +
         (((x >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32)))) >>
        32;
    acc = acc * kPow10[d] + x;
    taken += d;
    i += d;
    if (d < 8) {
      value = acc;
      return i;
    }
  }
  while (taken < most && i < n && text::is_ascii_digit(p[i])) {
    acc = acc * 10 + static_cast<uint64_t>(p[i++] - '0');
    ++taken;
  }
  value = acc;
  return i;
}

}  // namespace luasv::scan

#include "text/text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_white(char32_t c) {
  if (c < 0x80) return c == U' ' || (c >= U'\t' && c <= U'\r');
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

// ICU's U8_NEXT advances over an ill-formed sequence by its maximal subpart
// and reports it as a negative code point.
UChar32 decode_at(std::string_view s, size_t& pos) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t i = static_cast<int32_t>(pos);
  const int32_t len = static_cast<int32_t>(s.size());
  UChar32 c;
  U8_NEXT(p, i, len, c);
  pos = static_cast<size_t>(i);
  return c;
}

}  // namespace

bool is_white_space(char32_t c) {
  return is_white(c);
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

void leading_digits(std::string& out, std::string_view chars) {
  const auto end = std::find_if_not(chars.begin(), chars.end(), is_ascii_digit);
  out.append(chars.begin(), end);
}

char32_t next_char(std::string_view s, size_t& pos) {
  UChar32 c = decode_at(s, pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

void append_char(std::string& out, char32_t c) {
  char buf[4];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, static_cast<UChar32>(c), error);
  if (error) {
    out.append(kReplacement);
    return;
  }
  out.append(buf, static_cast<size_t>(n));
}

std::string_view trim(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    const UChar32 c = decode_at(s, next);
    if (c < 0 || !is_white(static_cast<char32_t>(c))) break;
    start = next;
  }
  // From the end, only as far as the white space goes: names and texts are
  // trimmed often, and their middles need no look.
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t end = static_cast<int32_t>(s.size());
  while (static_cast<size_t>(end) > start) {
    int32_t at = end;
    UChar32 c;
    U8_PREV(p, static_cast<int32_t>(start), at, c);
    if (c < 0 || !is_white(static_cast<char32_t>(c))) break;
    end = at;
  }
  return s.substr(start, static_cast<size_t>(end) - start);
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_number(char32_t c) {
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

namespace {

using CaseMapper = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// One full ICU case mapping over the root locale; ill-formed input is
// mended first, and an ICU failure leaves the (mended) text as it is.
std::string map_case(std::string_view s, CaseMapper mapper) {
  UErrorCode status = U_ZERO_ERROR;
  thread_local std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(
      ucasemap_open("", 0, &status), &ucasemap_close);
  if (!map) return std::string(s);
  std::string input = decode_lossy(s);
  std::string out(input.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = mapper(map.get(), out.data(), static_cast<int32_t>(out.size()), input.data(),
                       static_cast<int32_t>(input.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return input;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return input;
}

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<uint8_t>(c) < 0x80; });
}

}  // namespace

std::string to_lower(std::string_view s) {
  // Keys, names and queries are nearly always ASCII: those skip ICU.
  if (is_ascii(s)) return ascii_lower(s);
  return map_case(s, ucasemap_utf8ToLower);
}

std::string to_upper(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& c : out) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    }
    return out;
  }
  return map_case(s, ucasemap_utf8ToUpper);
}

// The first byte at or after `i` with its high bit set, or `n`: sixteen
// bytes at a time where the vector unit allows, then a word at a time.
namespace {

size_t past_ascii(const uint8_t* p, size_t i, size_t n) {
#if defined(__SSE2__)
  while (i + 16 <= n) {
    const auto high = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i))));
    if (high != 0) return i + static_cast<size_t>(std::countr_zero(high));
    i += 16;
  }
#endif
  while (i + 8 <= n) {
    uint64_t w;
    std::memcpy(&w, p + i, 8);
    const uint64_t high = w & 0x8080808080808080ull;
    if (high != 0) return i + static_cast<size_t>(std::countr_zero(high)) / 8;
    i += 8;
  }
  while (i < n && p[i] < 0x80) ++i;
  return i;
}

// Whether the eight bytes at `p` are four well-formed two-byte characters:
// each lead byte 110xxxxx and not C0 or C1 (an overlong form), each
// second byte 10xxxxxx.
bool four_two_byte_chars(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  static_assert(std::endian::native == std::endian::little);
  if ((w & 0xC0E0C0E0C0E0C0E0ull) != 0x80C080C080C080C0ull) return false;
  // Bits 1..4 of each lead byte, plus 0x7FFE, reach bit 15 of its lane
  // unless they are all zero.
  const uint64_t lead = (w & 0x001E001E001E001Eull) + 0x7FFE7FFE7FFE7FFEull;
  return (lead & 0x8000800080008000ull) == 0x8000800080008000ull;
}

}  // namespace

// Runs of ASCII go many bytes at a time; each other character is checked by
// its lead byte's rules (no overlong forms, no surrogates, nothing past
// U+10FFFF), the way the decoder reads them.
bool is_valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  const auto tail = [&](size_t at) { return at < n && (p[at] & 0xC0) == 0x80; };
  size_t i = 0;
  while (i < n) {
    i = past_ascii(p, i, n);
    if (i >= n) break;
    const uint8_t b = p[i];
    if (b < 0x80) {
      ++i;
    } else if (b < 0xC2) {
      return false;
    } else if (b < 0xE0) {
      // Runs of two-byte characters (Cyrillic, Greek, accented Latin) go
      // on without a look for ASCII between them.
      do {
        while (i + 8 <= n && four_two_byte_chars(p + i)) i += 8;
        if (i >= n || p[i] < 0xC2 || p[i] >= 0xE0) break;
        if (!tail(i + 1)) return false;
        i += 2;
      } while (i < n && p[i] >= 0xC2 && p[i] < 0xE0);
    } else if (b < 0xF0) {
      if (!tail(i + 1) || !tail(i + 2)) return false;
      if ((b == 0xE0 && p[i + 1] < 0xA0) || (b == 0xED && p[i + 1] >= 0xA0)) return false;
      i += 3;
    } else if (b < 0xF5) {
      if (!tail(i + 1) || !tail(i + 2) || !tail(i + 3)) return false;
      if ((b == 0xF0 && p[i + 1] < 0x90) || (b == 0xF4 && p[i + 1] >= 0x90)) return false;
      i += 4;
    } else {
      return false;
    }
  }
  return true;
}

void append_lossy(std::string& out, std::string_view bytes) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    // Copy the longest run of plain ASCII in one go; it is nearly all text.
    size_t run = pos;
    while (run < bytes.size() && static_cast<uint8_t>(bytes[run]) < 0x80) ++run;
    out.append(bytes.substr(pos, run - pos));
    pos = run;
    if (pos == bytes.size()) break;
    size_t start = pos;
    if (decode_at(bytes, pos) < 0) {
      out.append(kReplacement);
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
}

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_lossy(out, bytes);
  return out;
}

std::string_view truncate_chars(std::string_view s, size_t max_chars) {
  size_t pos = 0;
  for (size_t n = 0; n < max_chars && pos < s.size(); ++n) decode_at(s, pos);
  return s.substr(0, pos);
}

size_t char_count(std::string_view s) {
  size_t n = 0;
  for (char c : s) n += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
  return n;
}

std::string quoted(std::string_view s) {
  constexpr std::string_view digits = "0123456789abcdef";
  auto hex = [&](std::string& out, uint32_t v) {
    std::string h;
    do {
      h.insert(h.begin(), digits[v & 15]);
      v >>= 4;
    } while (v != 0);
    out.append(h);
  };
  std::string out = "\"";
  size_t pos = 0;
  while (pos < s.size()) {
    const size_t start = pos;
    const UChar32 c = decode_at(s, pos);
    if (c < 0) {
      // Bytes that are not UTF-8, one at a time, so that none is lost.
      for (size_t i = start; i < pos; ++i) {
        out.append("\\x{");
        hex(out, static_cast<uint8_t>(s[i]));
        out.push_back('}');
      }
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n') {
      out.append("\\n");
    } else if (c == '\r') {
      out.append("\\r");
    } else if (c == '\t') {
      out.append("\\t");
    } else if (c == 0) {
      out.append("\\0");
    } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
      out.append("\\u{");
      hex(out, static_cast<uint32_t>(c));
      out.push_back('}');
    } else {
      out.append(s.substr(start, pos - start));
    }
  }
  out.push_back('"');
  return out;
}

std::string quoted_list(std::span<const std::string> items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(quoted(items[i]));
  }
  out.push_back(']');
  return out;
}

}  // namespace text

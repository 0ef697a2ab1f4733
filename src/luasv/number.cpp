#include "luasv/number.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <system_error>

#include "text/text.h"

namespace luasv {
namespace {

using text::is_ascii_digit;
using text::is_ascii_letter;

// Hexadecimal integers: the digits after "0x". No digits, or a value above the
// signed 64-bit maximum, is null rather than an error.
NumberToken hexadecimal(std::string_view s, size_t digits, bool negative) {
  size_t end = digits;
  uint64_t acc = 0;
  bool too_big = false;
  for (int d; end < s.size() && (d = text::hex_value(s[end])) >= 0; ++end) {
    if (acc > (uint64_t{std::numeric_limits<int64_t>::max()} >> 4)) too_big = true;
    acc = acc << 4 | static_cast<uint64_t>(d);
    if (acc > uint64_t{std::numeric_limits<int64_t>::max()}) too_big = true;
  }
  if (end == digits || too_big) return {end, json::Value()};
  auto v = static_cast<int64_t>(acc);
  return {end, json::Value(negative ? -v : v)};
}

// A token runs over letters, digits, "#", "." and a sign right after an
// exponent letter, so that 5abc or 1.#INF is taken whole.
size_t token_end(std::string_view s, size_t from) {
  size_t end = from;
  while (end < s.size()) {
    char c = s[end];
    if (is_ascii_letter(c) || is_ascii_digit(c) || c == '#' || c == '.' ||
        ((c == '+' || c == '-') && end > from && (s[end - 1] | 0x20) == 'e')) {
      ++end;
    } else {
      break;
    }
  }
  return end;
}

// Digits only (the sign already taken off), within the signed 64-bit range.
std::optional<int64_t> decimal_integer(std::string_view digits, bool negative) {
  if (digits.empty()) return std::nullopt;
  // The magnitude may reach 2^63 for a negative number.
  uint64_t limit = uint64_t{std::numeric_limits<int64_t>::max()} + (negative ? 1 : 0);
  uint64_t acc = 0;
  for (char c : digits) {
    if (!is_ascii_digit(c)) return std::nullopt;
    auto d = static_cast<uint64_t>(c - '0');
    if (acc > (limit - d) / 10) return std::nullopt;
    acc = acc * 10 + d;
  }
  return negative ? static_cast<int64_t>(0 - acc) : static_cast<int64_t>(acc);
}

struct DecimalShape {
  bool valid = false;
  // Decimal exponent of the leading non-zero digit (value ~ 10^magnitude);
  // only meaningful when the number is not zero.
  int64_t magnitude = 0;
};

// digits [. digits] [e [sign] digits], a leading or trailing point allowed,
// at least one mantissa digit.
DecimalShape decimal_shape(std::string_view t) {
  size_t i = 0;
  size_t int_digits = 0;
  int64_t first_nonzero = std::numeric_limits<int64_t>::min();  // position, see below
  while (i < t.size() && is_ascii_digit(t[i])) {
    if (t[i] != '0' && first_nonzero == std::numeric_limits<int64_t>::min())
      first_nonzero = static_cast<int64_t>(i);
    ++i;
  }
  int_digits = i;
  size_t frac_digits = 0;
  int64_t leading_frac = std::numeric_limits<int64_t>::min();
  if (i < t.size() && t[i] == '.') {
    ++i;
    while (i < t.size() && is_ascii_digit(t[i])) {
      if (t[i] != '0' && first_nonzero == std::numeric_limits<int64_t>::min() &&
          leading_frac == std::numeric_limits<int64_t>::min())
        leading_frac = static_cast<int64_t>(frac_digits);
      ++i;
      ++frac_digits;
    }
  }
  if (int_digits + frac_digits == 0) return {};
  int64_t exponent = 0;
  if (i < t.size() && (t[i] | 0x20) == 'e') {
    ++i;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    size_t start = i;
    while (i < t.size() && is_ascii_digit(t[i])) {
      // Saturate: anything this large is far out of the float range anyway.
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (t[i] - '0');
      ++i;
    }
    if (i == start) return {};
    if (negative) exponent = -exponent;
  }
  if (i != t.size()) return {};
  DecimalShape shape{.valid = true};
  if (first_nonzero != std::numeric_limits<int64_t>::min()) {
    shape.magnitude = static_cast<int64_t>(int_digits) - first_nonzero - 1 + exponent;
  } else if (leading_frac != std::numeric_limits<int64_t>::min()) {
    shape.magnitude = -(leading_frac + 1) + exponent;
  }
  return shape;
}

bool contains_non_finite_marker(std::string_view t) {
  const std::string lower = text::ascii_lower(t);
  return lower.find("inf") != std::string::npos || lower.find("nan") != std::string::npos ||
         lower.find("#ind") != std::string::npos;
}

}  // namespace

NumberToken read_number(std::string_view s, size_t start) {
  size_t body = start;
  bool negative = false;
  if (s[body] == '+' || s[body] == '-') negative = s[body++] == '-';
  if (body + 1 < s.size() && s[body] == '0' && (s[body + 1] | 0x20) == 'x')
    return hexadecimal(s, body + 2, negative);

  size_t end = token_end(s, body);
  std::string_view digits = s.substr(body, end - body);
  if (auto i = decimal_integer(digits, negative)) return {end, json::Value(*i)};

  std::string_view token = s.substr(start, end - start);
  DecimalShape shape = decimal_shape(digits);
  if (shape.valid) {
    double d = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), d,
                                     std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports underflow like overflow; a number too small for a
      // double is zero, only one too large is infinite.
      if (shape.magnitude > 0) return {end, json::Value()};
      d = 0;
    } else if (ec != std::errc() || ptr != digits.data() + digits.size()) {
      return {end, std::nullopt};
    }
    return {end, json::Value(negative ? -d : d)};  // infinity becomes null
  }
  if (contains_non_finite_marker(token)) return {end, json::Value()};
  return {end, std::nullopt};
}

}  // namespace luasv

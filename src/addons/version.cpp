/*
 * Turns version texts into lists of numbers and compares them part by part, so that 1.10 counts as
 * newer than 1.9.
 */
#include "addons/version.h"

#include <limits>

#include "text/text.h"

namespace addons {

namespace {

uint64_t part_number(std::string_view part) {
  uint64_t n = 0;
  for (char c : part) {
    if (!text::is_ascii_digit(c)) break;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, so n never wraps; a part too large for 64 bits counts as 0.
    if (n > (std::numeric_limits<uint64_t>::max() - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

}  // namespace

std::vector<uint64_t> numbers(std::string_view version) {
  version = text::trim(version);
  while (!version.empty() && (version.front() == 'v' || version.front() == 'V')) {
    version.remove_prefix(1);
  }
  std::vector<uint64_t> out;
  for (;;) {
    const size_t dot = version.find('.');
    out.push_back(part_number(version.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    version.remove_prefix(dot + 1);
  }
  while (!out.empty() && out.back() == 0) out.pop_back();
  // With trailing zeros dropped, v1.2.0 and 1.2 both give {1, 2}; a text without digits gives an
  // empty list.
  return out;
}

bool newer(std::string_view a, std::string_view b) {
  return numbers(a) > numbers(b);
}

}  // namespace addons

/*
 * Parsing peels a version from the back: build metadata is cut off at the first '+', the
 * pre-release at the first '-' of what is left, and the rest must be exactly three numbers.
 * Comparison then works on the stored digit strings without converting them. That is sound only
 * for versions that came through the parser, since it relies on there being no leading zeros.
 */
#include "updates/semver.h"

#include "text/text.h"

namespace updates {

namespace {

// True for an empty text as well, so callers rule that out first.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!text::is_ascii_digit(c)) return false;
  }
  return true;
}

bool identifier_chars(std::string_view s) {
  for (char c : s) {
    if (!text::is_ascii_digit(c) && !text::is_ascii_letter(c) && c != '-') return false;
  }
  return true;
}

bool number(std::string_view s) {
  return !s.empty() && all_digits(s) && (s.size() == 1 || s[0] != '0');
}

// Empty pieces are kept: "1..2" gives three and "" gives one. That is how the parser notices a
// doubled or trailing separator.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    out.push_back(
        s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return out;
    start = at + 1;
  }
}

// Numbers without leading zeros: the longer is the larger.
std::weak_ordering compare_numbers(std::string_view a, std::string_view b) {
  // "10" against "9" is decided by length, 2 over 1; text order alone would put "9" higher.
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::weak_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool na = all_digits(a);
  const bool nb = all_digits(b);
  if (na && nb) return compare_numbers(a, b);
  if (na != nb) return na ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Checked<Version> parse_version(std::string_view text) {
  if (text.empty()) return Bad("the version is empty");
  std::string_view rest = text;
  Version v;

  // '+' has to be handled before '-', because build identifiers may contain '-': in "1.0.0+a-b"
  // the dash starts no pre-release.
  if (const size_t plus = rest.find('+'); plus != std::string_view::npos) {
    for (auto id : split(rest.substr(plus + 1), '.')) {
      if (id.empty() || !identifier_chars(id)) return Bad("the build metadata is not valid");
      v.build.emplace_back(id);
    }
    rest = rest.substr(0, plus);
  }
  // Only the first '-' separates; "1.0.0-a-b" has the single identifier "a-b".
  if (const size_t dash = rest.find('-'); dash != std::string_view::npos) {
    for (auto id : split(rest.substr(dash + 1), '.')) {
      if (id.empty() || !identifier_chars(id)) return Bad("the pre-release is not valid");
      if (all_digits(id) && !number(id)) return Bad("a pre-release number has a leading zero");
      v.pre.emplace_back(id);
    }
    rest = rest.substr(0, dash);
  }
  const auto core = split(rest, '.');
  if (core.size() != 3) return Bad("the version is not MAJOR.MINOR.PATCH");
  for (auto n : core) {
    if (!number(n)) return Bad("a version number is not valid");
  }
  v.major = core[0];
  v.minor = core[1];
  v.patch = core[2];
  return v;
}

std::weak_ordering precedence(const Version& a, const Version& b) {
  for (auto [x, y] : {std::pair{&a.major, &b.major}, {&a.minor, &b.minor}, {&a.patch, &b.patch}}) {
    if (auto c = compare_numbers(*x, *y); c != 0) return c;
  }
  if (a.pre.empty() != b.pre.empty()) {
    return a.pre.empty() ? std::weak_ordering::greater : std::weak_ordering::less;
  }
  const size_t n = std::min(a.pre.size(), b.pre.size());
  for (size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifiers(a.pre[i], b.pre[i]); c != 0) return c;
  }
  // All shared identifiers are equal here, so "1.0.0-rc" ranks below "1.0.0-rc.1".
  return a.pre.size() <=> b.pre.size();
}

}  // namespace updates

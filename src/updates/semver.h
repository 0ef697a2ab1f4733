#pragma once
// Release versions as Semantic Versioning 2.0.0 writes them, and their
// precedence: which of two releases is the newer one.
#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace updates {

// MAJOR.MINOR.PATCH, then optionally "-" and dot-separated pre-release
// identifiers, then optionally "+" and dot-separated build identifiers.
// Numbers are kept as their digits, so that no size overflows.
struct Version {
  std::string major, minor, patch;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};

// Strict: no "v" in front, no white space, numbers without leading zeros,
// identifiers of ASCII letters, digits and '-' only and never empty.
Checked<Version> parse_version(std::string_view text);

// Precedence: the core numbers in order, then a pre-release below the
// release itself, then the pre-release identifiers in order (numbers by
// value below words, words in ASCII order, a shorter list below a longer
// one that it begins). Build identifiers do not count: two versions that
// differ only in them are equivalent.
std::weak_ordering precedence(const Version& a, const Version& b);

}  // namespace updates

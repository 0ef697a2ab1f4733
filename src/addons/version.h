#pragma once
// The version rule wherever two addon versions meet: a version is the list
// of numbers between its dots, so 1.10 is newer than 1.9 and v1.2, 1.2 and
// 1.2.0 are the same version.
#include <cstdint>
#include <string_view>
#include <vector>

namespace addons {

// White space at both ends and every leading "v" or "V" go; each part
// between dots is the number its leading ASCII digits write (0 without
// digits, or past the 64-bit range); trailing zeros go, so the list may be
// empty.
std::vector<uint64_t> numbers(std::string_view version);

// The number list of `a` is greater than that of `b`: the first difference
// decides, and a list that continues another is the greater.
bool newer(std::string_view a, std::string_view b);

}  // namespace addons

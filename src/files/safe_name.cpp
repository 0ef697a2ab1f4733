/*
 * Turns a text into a file name by swapping characters outside a small allowed set for
 * underscores, then cutting dots and spaces off both ends.
 */
#include "files/files.h"
#include "text/text.h"

namespace files {

namespace {

bool keeps(char32_t c) {
  return c == U' ' || c == U'-' || c == U'.' || c == U'_' || text::is_alphabetic(c) ||
         text::is_number(c);
}

}  // namespace

std::string safe_name(std::string_view name) {
  const std::string_view trimmed = text::trim(name);
  std::string out;
  out.reserve(trimmed.size());
  size_t pos = 0;
  while (pos < trimmed.size()) {
    const size_t start = pos;
    const char32_t c = text::next_char(trimmed, pos);
    if (keeps(c)) {
      out.append(trimmed.substr(start, pos - start));
    } else {
      out.push_back('_');
    }
  }
  // "..a/b." has become "..a_b." here and ends as "a_b"; with nothing left, the name is "_".
  const size_t first = out.find_first_not_of(". ");
  if (first == std::string::npos) return "_";
  const size_t last = out.find_last_not_of(". ");
  return out.substr(first, last - first + 1);
}

}  // namespace files

#pragma once
// Diagnostics: one line on standard error, "area step: detail". No levels, no
// log file. Each line goes out in a single write so that lines from several
// threads never interleave.
#include <fmt/format.h>

#include <string_view>

#include "common/result.h"

// Detail prints as its text.
template <>
struct fmt::formatter<Detail> : fmt::formatter<std::string_view> {
  template <class Context>
  auto format(const Detail& d, Context& ctx) const {
    return fmt::formatter<std::string_view>::format(d.text, ctx);
  }
};

namespace diag {

void line(std::string_view text);

template <class... Args>
void say(fmt::format_string<Args...> format, Args&&... args) {
  line(fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace diag

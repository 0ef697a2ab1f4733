#include <fmt/format.h>

#include "luasv/luasv.h"

namespace luasv {

std::string quote(std::string_view t) {
  std::string out;
  out.reserve(t.size() + 2);
  out.push_back('"');
  for (char c : t) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (static_cast<unsigned char>(c) < 32) {
          // Always three digits, so a digit that follows cannot join the
          // escape.
          out += fmt::format("\\{:03d}", static_cast<int>(c));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace luasv

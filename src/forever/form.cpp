// The query encoding of the roster's and the uploads' requests, and the
// line that says the service asked to wait.
#include <fmt/format.h>

#include "config/config.h"
#include "forever/forever.h"
#include "text/text.h"

namespace forever {

namespace {

void append_encoded(std::string& out, std::string_view s) {
  for (const char c : s) {
    if (text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '*' || c == '-' || c == '.' ||
        c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      const auto byte = static_cast<unsigned char>(c);
      out += '%';
      out += text::hex_digit_upper(byte >> 4);
      out += text::hex_digit_upper(byte);
    }
  }
}

}  // namespace

std::string form_encode(
    std::initializer_list<std::pair<std::string_view, std::string_view>> pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    append_encoded(out, name);
    out += '=';
    append_encoded(out, value);
  }
  return out;
}

std::string wait_line(std::string_view area) {
  return fmt::format("{}: {} asked to wait, trying again next time", area, config::MAKER_DOMAIN);
}

}  // namespace forever

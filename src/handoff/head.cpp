#include <fmt/format.h>

#include "handoff/handoff.h"
#include "net/net.h"
#include "text/text.h"

namespace handoff {

namespace {

using text::hex_value;

// "+" is a space, "%XX" the byte XX; a "%" without two hex digits after it
// stays as it is. The bytes are then read as UTF-8.
std::string form_text(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      bytes.push_back(' ');
    } else if (c == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 &&
               hex_value(s[i + 2]) >= 0) {
      bytes.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
      i += 2;
    } else {
      bytes.push_back(c);
    }
  }
  return text::decode_lossy(bytes);
}

}  // namespace

bool head_complete(std::string_view received) {
  return received.size() >= 4 && received.find("\r\n\r\n") != std::string_view::npos;
}

std::optional<std::string> request_target(std::string_view head) {
  const std::string decoded = text::decode_lossy(head);
  std::string_view line(decoded);
  if (line.empty()) return std::nullopt;
  line = line.substr(0, line.find('\n'));
  // The second word of the line, words separated by any white space.
  int word = 0;
  size_t pos = 0;
  while (pos < line.size()) {
    size_t next = pos;
    if (text::is_white_space(text::next_char(line, next))) {
      pos = next;
      continue;
    }
    const size_t start = pos;
    size_t end = pos;
    while (end < line.size()) {
      size_t after = end;
      if (text::is_white_space(text::next_char(line, after))) break;
      end = after;
    }
    if (++word == 2) return std::string(line.substr(start, end - start));
    pos = end;
  }
  return std::nullopt;
}

bool is_callback(std::string_view target) {
  return target.starts_with(CALLBACK_PATH);
}

Checked<Query> callback_query(std::string_view target) {
  // Browsers send the query percent-encoded; bytes that a browser would have
  // encoded (controls, NUL, anything beyond ASCII) are encoded here, so that
  // they reach the decoder as what they are instead of breaking the address.
  std::string address = "http://127.0.0.1";
  for (unsigned char c : target) {
    if (c <= 0x20 || c >= 0x7f) {
      address += fmt::format("%{:02X}", c);
    } else {
      address.push_back(static_cast<char>(c));
    }
  }
  return decode_form(TRY(net::url_query(address)));
}

Query decode_form(std::string_view query) {
  Query out;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.empty()) continue;
    const size_t eq = pair.find('=');
    const std::string_view name = pair.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    out.insert_or_assign(form_text(name), form_text(value));
  }
  return out;
}

std::string loggable(std::string_view outside) {
  const std::string decoded = text::decode_lossy(outside);
  std::string out;
  size_t pos = 0;
  while (pos < decoded.size()) {
    const size_t start = pos;
    const char32_t c = text::next_char(decoded, pos);
    std::string piece;
    if (c == U'\\') {
      piece = "\\\\";
    } else if (text::is_control(c)) {
      piece = fmt::format("\\x{:02x}", static_cast<uint32_t>(c));
    } else {
      piece = decoded.substr(start, pos - start);
    }
    // Cut whole characters (and whole escapes) only.
    if (out.size() + piece.size() > LOG_TEXT_BYTES) break;
    out += piece;
  }
  return out;
}

}  // namespace handoff

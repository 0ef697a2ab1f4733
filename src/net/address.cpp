#include "net/net.h"
#include "text/text.h"

namespace net {

bool is_https(std::string_view url) {
  return url.size() >= 8 && text::ascii_iequals(url.substr(0, 8), "https://");
}

bool https_or_local(std::string_view address) {
  if (address.starts_with("https://")) return true;
  // The prefixes end in the port's colon so that "http://localhost.evil"
  // is no local address.
  if (!address.starts_with("http://localhost:") && !address.starts_with("http://127.0.0.1:")) {
    return false;
  }
  // The prefix alone would pass "http://localhost:1@elsewhere.example",
  // whose host is elsewhere: the host the request would go to decides.
  const auto parts = url_parts(address);
  return parts && !parts->user && !parts->password &&
         (parts->host == "localhost" || parts->host == "127.0.0.1");
}

bool is_bearer_token(std::string_view token) {
  size_t i = 0;
  while (i < token.size() && (text::is_ascii_letter(token[i]) || text::is_ascii_digit(token[i]) ||
                              std::string_view("-._~+/").contains(token[i]))) {
    ++i;
  }
  if (i == 0) return false;
  while (i < token.size() && token[i] == '=') ++i;
  return i == token.size();
}

std::string service_address(const std::optional<std::string>& value, std::string_view fallback) {
  if (!value || !text::is_valid_utf8(*value)) return std::string(fallback);
  std::string_view v = text::trim(*value);
  while (v.ends_with('/')) v.remove_suffix(1);
  return https_or_local(v) ? std::string(v) : std::string(fallback);
}

}  // namespace net

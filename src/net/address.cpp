#include "net/net.h"
#include "text/text.h"

namespace net {

bool is_https(std::string_view url) {
  return url.size() >= 8 && text::ascii_iequals(url.substr(0, 8), "https://");
}

bool https_or_local(std::string_view address) {
  // The prefixes end in the port's colon so that "http://localhost.evil"
  // is no local address.
  return address.starts_with("https://") || address.starts_with("http://localhost:") ||
         address.starts_with("http://127.0.0.1:");
}

std::string service_address(const std::optional<std::string>& value, std::string_view fallback) {
  if (!value || !text::is_valid_utf8(*value)) return std::string(fallback);
  std::string_view v = text::trim(*value);
  while (v.ends_with('/')) v.remove_suffix(1);
  return https_or_local(v) ? std::string(v) : std::string(fallback);
}

}  // namespace net

#include "net/net.h"
#include "text/text.h"

namespace net {

std::string service_address(const std::optional<std::string>& value, std::string_view fallback) {
  if (!value || !text::is_valid_utf8(*value)) return std::string(fallback);
  std::string_view v = text::trim(*value);
  while (v.ends_with('/')) v.remove_suffix(1);
  // Plain http only on this machine, where nobody else can listen in; the
  // prefixes end in the port's colon so that "http://localhost.evil" fails.
  const bool taken = v.starts_with("https://") || v.starts_with("http://localhost:") ||
                     v.starts_with("http://127.0.0.1:");
  return taken ? std::string(v) : std::string(fallback);
}

}  // namespace net

#include "ai/sse.h"

#include <cstring>

#include "text/text.h"

namespace ai {

void Cutter::feed(std::string_view bytes) {
  // Cut blocks are dropped from the front once they are the larger part, so
  // that moving the rest down costs no more than the cutting did.
  if (start_ > 0 && start_ >= buf_.size() - start_) {
    buf_.erase(0, start_);
    scan_ -= start_;
    start_ = 0;
  }
  const char* p = bytes.data();
  const char* end = p + bytes.size();
  while (p < end) {
    const void* cr = std::memchr(p, '\r', static_cast<size_t>(end - p));
    const char* stop = cr != nullptr ? static_cast<const char*>(cr) : end;
    buf_.append(p, static_cast<size_t>(stop - p));
    p = stop == end ? end : stop + 1;
  }
}

std::optional<std::string_view> Cutter::next() {
  const char* data = buf_.data();
  const size_t size = buf_.size();
  size_t at = scan_ < start_ ? start_ : scan_;
  while (at + 1 < size) {
    const void* lf = std::memchr(data + at, '\n', size - at - 1);
    if (lf == nullptr) break;
    const size_t i = static_cast<size_t>(static_cast<const char*>(lf) - data);
    if (data[i + 1] == '\n') {
      const std::string_view block(data + start_, i + 2 - start_);
      start_ = scan_ = i + 2;
      return block;
    }
    at = i + 1;
  }
  // A line feed at the very end may still meet its pair in the next bytes.
  scan_ = size > start_ ? size - 1 : start_;
  return std::nullopt;
}

std::string_view Cutter::rest() const {
  return std::string_view(buf_).substr(start_);
}

std::optional<json::Value> sse_event(std::string_view bytes) {
  std::string decoded;
  if (!text::is_valid_utf8(bytes)) {
    decoded = text::decode_lossy(bytes);
    bytes = decoded;
  }
  std::string joined;
  bool any = false;
  for (size_t pos = 0; pos <= bytes.size();) {
    const size_t lf = bytes.find('\n', pos);
    std::string_view line = bytes.substr(pos, lf == std::string_view::npos ? lf : lf - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("data:")) {
      line.remove_prefix(5);
      if (line.starts_with(' ')) line.remove_prefix(1);
      if (any) joined += '\n';
      joined.append(line);
      any = true;
    }
    if (lf == std::string_view::npos) break;
    pos = lf + 1;
  }
  if (!any || text::trim(joined) == "[DONE]") return std::nullopt;
  auto value = json::parse(joined, {.reject_duplicate_keys = true});
  if (!value) return std::nullopt;
  return std::move(*value);
}

}  // namespace ai

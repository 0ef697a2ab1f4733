#include "common/diag.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace diag {

void line(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  // A detail never spans lines: an embedded line break would make one
  // diagnostic look like two.
  for (char c : text) out.push_back(c == '\n' || c == '\r' ? ' ' : c);
  out.push_back('\n');
  const char* p = out.data();
  size_t left = out.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace diag

// Arbitrary answer bytes through the event cutter, fed in pieces whose
// sizes the input's first bytes choose: the events must be the same as for
// the bytes fed whole (and as for a plain search of the whole from its
// start), and every value read must write and read back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ai/sse.h"
#include "json/json.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string> events(const std::vector<std::string_view>& pieces) {
  ai::Cutter cutter;
  std::vector<std::string> out;
  auto read = [&](std::string_view block) {
    auto v = ai::sse_event(block);
    if (!v) return;
    std::string text = json::to_string(*v);
    auto again = json::parse(text, {.reject_duplicate_keys = true});
    check(again && *again == *v);
    out.push_back(std::move(text));
  };
  for (auto piece : pieces) {
    cutter.feed(piece);
    while (auto block = cutter.next()) {
      check(block->ends_with("\n\n"));
      check(block->find('\r') == std::string_view::npos);
      read(*block);
    }
  }
  read(cutter.rest());
  return out;
}

// The rule as written: carriage returns dropped, then the first two line
// feeds from the start, over and over.
std::vector<std::string> plainly(std::string_view bytes) {
  std::string buf;
  for (char c : bytes) {
    if (c != '\r') buf.push_back(c);
  }
  std::vector<std::string> out;
  auto read = [&](std::string_view block) {
    if (auto v = ai::sse_event(block)) out.push_back(json::to_string(*v));
  };
  for (size_t at; (at = buf.find("\n\n")) != std::string::npos;) {
    read(std::string_view(buf).substr(0, at + 2));
    buf.erase(0, at + 2);
  }
  read(buf);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const std::string_view sizes(reinterpret_cast<const char*>(data), 4);
  const std::string_view body(reinterpret_cast<const char*>(data) + 4, size - 4);

  std::vector<std::string_view> pieces;
  size_t at = 0;
  for (size_t i = 0; at < body.size(); ++i) {
    const size_t n = 1 + static_cast<unsigned char>(sizes[i % sizes.size()]) % 64;
    pieces.push_back(body.substr(at, n));
    at += n;
  }
  const auto whole = events({body});
  check(events(pieces) == whole);
  check(plainly(body) == whole);
  return 0;
}

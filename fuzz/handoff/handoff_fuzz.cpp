// Arbitrary bytes as a request head on the sign-in listener and as a query:
// nothing crashes, every text that comes out is valid UTF-8, and what goes
// into a log line is short and free of control characters.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "handoff/handoff.h"
#include "text/text.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void check_query(const handoff::Query& query) {
  for (const auto& [name, value] : query) {
    check(text::is_valid_utf8(name));
    check(text::is_valid_utf8(value));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  // What one connection can deliver: at most a buffer's worth.
  const std::string_view head = bytes.substr(0, handoff::HEAD_BYTES);
  (void)handoff::head_complete(head);
  if (auto target = handoff::request_target(head)) {
    check(!target->empty());
    check(text::is_valid_utf8(*target));
    if (handoff::is_callback(*target)) {
      if (auto query = handoff::callback_query(*target)) check_query(*query);
    }
  }

  check_query(handoff::decode_form(bytes));

  const std::string line = handoff::loggable(bytes);
  check(line.size() <= handoff::LOG_TEXT_BYTES);
  check(text::is_valid_utf8(line));
  for (unsigned char c : line) check(c >= 0x20 && c != 0x7f);
  return 0;
}

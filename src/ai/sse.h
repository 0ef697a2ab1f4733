#pragma once
// Server-sent events: cutting an answer's bytes into blocks as they arrive,
// and reading one block into the JSON value the page is sent.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "json/json.h"

namespace ai {

// The answer's bytes not yet cut into blocks. Carriage returns are dropped
// as the bytes arrive, so CR LF line ends cut like LF ones. A block ends at
// the first two line feeds in a row. Each search goes on where the last one
// stopped: what was searched and held no block end is not searched again,
// so an answer is scanned once however it is split, and cut the same.
class Cutter {
 public:
  void feed(std::string_view bytes);
  // The next whole block, its two line feeds included; valid until the next
  // feed(). None when the bytes held hold no block end.
  std::optional<std::string_view> next();
  // What is held and not cut: the last block of an answer that ended
  // without its closing empty line.
  std::string_view rest() const;
  size_t held() const { return buf_.size() - start_; }

 private:
  std::string buf_;
  size_t start_ = 0;  // where the held bytes begin
  size_t scan_ = 0;   // where the next search begins
};

// One block as a JSON value: its "data:" lines (one space after the colon
// dropped) joined with line feeds and read as strict JSON (a repeated key
// is not JSON here). None for a block without data, for "[DONE]" and for
// data that does not read. Invalid UTF-8 is replaced first.
std::optional<json::Value> sse_event(std::string_view bytes);

}  // namespace ai

#include <algorithm>
#include <cstring>

#include "luasv/parser.h"

namespace luasv {

std::string_view TextStore::keep(std::string_view bytes) {
  if (current_ >= chunks_.size() || chunks_[current_].size - used_ < bytes.size()) {
    // Move on to the next chunk, reusing one left from an earlier table when
    // it is large enough.
    size_t next = current_ < chunks_.size() ? current_ + 1 : chunks_.size();
    size_t need = std::max(kChunk, bytes.size());
    if (next == chunks_.size()) {
      chunks_.push_back(Chunk{std::make_unique_for_overwrite<char[]>(need), need});
    } else if (chunks_[next].size < need) {
      chunks_[next] = Chunk{std::make_unique_for_overwrite<char[]>(need), need};
    }
    current_ = next;
    used_ = 0;
  }
  char* at = chunks_[current_].bytes.get() + used_;
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  used_ += bytes.size();
  return {at, bytes.size()};
}

}  // namespace luasv

/*
 * Looks up files stored as brotli streams and decodes them on request. get and content_type both
 * go through find, which scans the entries in order; only get then runs the decoder. The set holds
 * views of data owned elsewhere, so the keys, types and hashes it returns are views too, while
 * decoded bytes are the caller's own copy.
 */
#include "assets/assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstdint>

#include <memory>

namespace assets {

namespace {

struct DecoderFree {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

// Decodes one whole raw stream. Anything but a complete stream with nothing
// after it counts as undecodable.
std::optional<std::string> decode(std::string_view stream) {
  std::unique_ptr<BrotliDecoderState, DecoderFree> state(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!state) return std::nullopt;

  // Never empty, because doubling a size of 0 would make no room. A stream of 1,000 bytes starts
  // with 1,000 bytes of output, then 2,000, then 4,000.
  std::string out(std::max<size_t>(stream.size(), 64), '\0');
  size_t available_in = stream.size();
  auto* next_in = reinterpret_cast<const uint8_t*>(stream.data());
  size_t written = 0;
  for (;;) {
    size_t available_out = out.size() - written;
    // Recomputed on each pass, since the resize below may move the buffer.
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + written);
    const BrotliDecoderResult result = BrotliDecoderDecompressStream(
        state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    written = out.size() - available_out;
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;
        out.resize(written);
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        out.resize(out.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // the stream ends early
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

}  // namespace

const Entry* AssetSet::find(std::string_view key) const {
  for (const Entry& entry : entries_) {
    if (entry.key == key) return &entry;
  }
  return nullptr;
}

std::optional<std::string> AssetSet::get(std::string_view key) const {
  const Entry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return decode(entry->compressed);
}

// Does not decode, so a type can come back for a file whose stream get refuses.
std::optional<std::string_view> AssetSet::content_type(std::string_view key) const {
  const Entry* entry = find(key);
  if (entry == nullptr) return std::nullopt;
  return entry->content_type;
}

std::vector<std::string_view> AssetSet::keys() const {
  std::vector<std::string_view> keys;
  keys.reserve(entries_.size());
  for (const Entry& entry : entries_) keys.push_back(entry.key);
  return keys;
}

std::vector<std::string_view> AssetSet::csp_hashes(std::string_view /*page*/) const {
  return {script_hashes_.begin(), script_hashes_.end()};
}

}  // namespace assets

#pragma once
// The one owner of a zlib stream, for inflating and for deflating: the
// stream is ended on every path, and its state stays at one address (zlib
// keeps a pointer back to it).
#include <zlib.h>

#include <expected>
#include <memory>
#include <system_error>

namespace archive {

class ZStream {
 public:
  // A stream for inflate(), or zlib's error when it cannot start one.
  static std::expected<ZStream, std::error_code> inflater(int window_bits);
  // A stream for deflate() at `level`, or zlib's error.
  static std::expected<ZStream, std::error_code> deflater(int level, int window_bits);

  ZStream(ZStream&&) noexcept = default;
  ZStream& operator=(ZStream&&) noexcept = default;
  ~ZStream() = default;

  z_stream* get() const { return zs_.get(); }
  z_stream* operator->() const { return zs_.get(); }

 private:
  struct End {
    bool inflating;
    void operator()(z_stream* zs) const;
  };
  explicit ZStream(std::unique_ptr<z_stream, End> zs) : zs_(std::move(zs)) {}
  std::unique_ptr<z_stream, End> zs_;
};

// A zlib return code as an error, with zlib's own description. A code that
// is no failure of its own (Z_OK where the stream should have ended) reads
// as Z_BUF_ERROR, so the result is always an error.
std::error_code zlib_error(int rc);

}  // namespace archive

/*
 * Starts and ends zlib streams, and turns zlib return codes into error codes. inflater and
 * deflater each initialise a stream first and only then hand it to the owner, whose deleter must
 * call the end function that matches the start.
 */
#include "archive/zstream.h"

#include <string>

namespace archive {

void ZStream::End::operator()(z_stream* zs) const {
  if (inflating) {
    inflateEnd(zs);
  } else {
    deflateEnd(zs);
  }
  delete zs;
}

std::expected<ZStream, std::error_code> ZStream::inflater(int window_bits) {
  // Zeroed, so zlib uses its own allocator.
  auto zs = std::make_unique<z_stream>();
  if (int rc = inflateInit2(zs.get(), window_bits); rc != Z_OK)
    return std::unexpected(zlib_error(rc));
  return ZStream(std::unique_ptr<z_stream, End>(zs.release(), End{.inflating = true}));
}

std::expected<ZStream, std::error_code> ZStream::deflater(int level, int window_bits) {
  auto zs = std::make_unique<z_stream>();
  if (int rc = deflateInit2(zs.get(), level, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
      rc != Z_OK)
    return std::unexpected(zlib_error(rc));
  return ZStream(std::unique_ptr<z_stream, End>(zs.release(), End{.inflating = false}));
}

namespace {

class ZlibCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "zlib"; }
  std::string message(int rc) const override { return zError(rc); }
};

}  // namespace

std::error_code zlib_error(int rc) {
  // Static because an error_code keeps only a pointer to its category.
  static const ZlibCategory category;
  return {rc == Z_OK || rc == Z_STREAM_END ? Z_BUF_ERROR : rc, category};
}

}  // namespace archive

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/files.h"

namespace files {

std::expected<std::string, std::error_code> read_all(const fs::path& path, size_t cap) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(std::error_code(errno, std::generic_category()));
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));

  std::string out;
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > cap)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    out.reserve(static_cast<size_t>(st.st_size));
  }
  // Read until the end rather than trusting the size: the file may grow while
  // it is read, or be a device that reports no size at all.
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > cap)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace files

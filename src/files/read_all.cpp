#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/fd.h"
#include "files/files.h"

namespace files {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

class FilesCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "files"; }
  std::string message(int) const override { return "Not a regular file"; }
};

}  // namespace

std::error_code not_regular_file() {
  static const FilesCategory category;
  return {1, category};
}

std::expected<OpenedFile, std::error_code> open_to_read(const fs::path& path, size_t cap) {
  // Non-blocking, so that opening a pipe does not wait for a writer; the flag
  // changes nothing for the regular files that are read.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file());
  if (static_cast<uint64_t>(st.st_size) > cap)
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  return OpenedFile{std::move(fd), static_cast<size_t>(st.st_size)};
}

std::expected<std::string, std::error_code> read_all(const fs::path& path, size_t cap) {
  auto file = open_to_read(path, cap);
  if (!file) return std::unexpected(file.error());
  const UniqueFd& fd = file->fd;

  std::string out;
  out.reserve(file->size);
  // Read until the end rather than trusting the size: the file may grow while
  // it is read.
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > cap)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

}  // namespace files

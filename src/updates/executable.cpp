#include "updates/executable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include <fmt/format.h>

#include "archive/zstream.h"
#include "common/fd.h"
#include "crypto/crypto.h"
#include "files/files.h"

namespace updates {

namespace {

constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";

std::string errno_text(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

// The new program's file until it is renamed into place; removed when
// anything goes wrong before that.
class NewFile {
 public:
  static Checked<NewFile> create(const fs::path& exe) {
    const auto suffix = crypto::random_bytes(6);
    if (!suffix) return Bad(suffix.error().text);
    fs::path path = exe.parent_path() /
                    fmt::format(".{}.update-{}", exe.filename().string(), crypto::hex(*suffix));
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
    if (!fd) return Bad(errno_text("create " + path.string()));
    NewFile file(std::move(path), std::move(fd));
    // The mode a program is installed with, whatever the umask took away.
    if (::fchmod(file.fd(), 0755) != 0) return Bad(errno_text("chmod"));
    return file;
  }
  NewFile(NewFile&& o) noexcept : path_(std::move(o.path_)), fd_(std::move(o.fd_)) {
    o.path_.clear();
  }
  NewFile& operator=(NewFile&&) = delete;
  ~NewFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  int fd() const { return fd_.get(); }
  const fs::path& path() const { return path_; }
  Checked<void> close() {
    if (::close(fd_.release()) != 0 && errno != EINTR) return Bad(errno_text("close"));
    return {};
  }
  // The file is in place: nothing to remove any more.
  void placed() { path_.clear(); }

 private:
  NewFile(fs::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  fs::path path_;
  UniqueFd fd_;
};

// Inflates the one gzip member that `bundle` must be into `fd`, checking
// the program's first bytes as soon as they are there.
Checked<void> inflate_into(std::string_view bundle, int fd, size_t cap) {
  auto zs = archive::ZStream::inflater(16 + MAX_WBITS);  // gzip only
  if (!zs) return Bad("zlib: " + zs.error().message());
  std::string_view in = bundle;
  size_t written = 0;
  char buf[1 << 16];
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    if ((*zs)->avail_in == 0 && !in.empty()) {
      const size_t n = std::min<size_t>(in.size(), UINT_MAX);
      (*zs)->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
      (*zs)->avail_in = static_cast<uInt>(n);
      in.remove_prefix(n);
    }
    (*zs)->next_out = reinterpret_cast<Bytef*>(buf);
    (*zs)->avail_out = sizeof buf;
    rc = inflate(zs->get(), Z_NO_FLUSH);
    if (rc == Z_BUF_ERROR && (*zs)->avail_in == 0 && in.empty()) {
      return Bad("the bundle ends before its gzip data does");
    }
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      const char* why = (*zs)->msg != nullptr ? (*zs)->msg : zError(rc);
      return Bad(fmt::format("the bundle is not valid gzip: {}", why));
    }
    const size_t produced = sizeof buf - (*zs)->avail_out;
    if (produced > cap - written) {
      return Bad(fmt::format("the program inflates beyond {} bytes", cap));
    }
    // The program's first bytes are checked as soon as they are there,
    // before anything else is written.
    if (written < kElfMagic.size()) {
      const size_t n = std::min(produced, kElfMagic.size() - written);
      if (kElfMagic.substr(written, n) != std::string_view(buf, n)) {
        return Bad("the bundle does not hold an ELF program");
      }
    }
    if (auto w = files::write_all(fd, std::string_view(buf, produced)); !w) {
      return Bad("write: " + w.error().message());
    }
    written += produced;
  }
  if ((*zs)->avail_in != 0 || !in.empty()) return Bad("the bundle has bytes after its gzip data");
  if (written < kElfMagic.size()) return Bad("the bundle does not hold an ELF program");
  return {};
}

}  // namespace

Checked<fs::path> own_executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Bad("the program's own file cannot be found: " + ec.message());
  // The kernel's mark of a file that was removed or replaced since.
  if (exe.string().ends_with(" (deleted)")) return Bad("the program's own file is gone");
  return exe;
}

std::optional<std::string> cannot_replace(const fs::path& exe) {
  const fs::path folder = exe.parent_path();
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    return fmt::format("{} is not writable: {}", folder.string(), std::strerror(errno));
  }
  return std::nullopt;
}

Checked<void> replace_executable(const fs::path& exe, std::string_view bundle, size_t cap) {
  NewFile file = TRY(NewFile::create(exe));
  TRY(inflate_into(bundle, file.fd(), cap));
  if (::fsync(file.fd()) != 0) return Bad(errno_text("fsync"));
  TRY(file.close());
  if (::rename(file.path().c_str(), exe.c_str()) != 0) {
    return Bad(errno_text("rename over " + exe.string()));
  }
  file.placed();
  files::sync_folder(exe.parent_path());
  return {};
}

}  // namespace updates

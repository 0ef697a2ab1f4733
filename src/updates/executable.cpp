#include "updates/executable.h"

#include <elf.h>
#include <fcntl.h>
#include <link.h>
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
#include "text/text.h"

namespace updates {

namespace {

constexpr std::string_view kElfMagic =
    "\x7f"
    "ELF";
// The bytes of an ELF header of the class this program is built for.
constexpr size_t HEAD_SIZE = sizeof(ElfW(Ehdr));

std::string errno_text(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

// The start of the names of new programs that are not in place yet.
std::string new_prefix(const fs::path& exe) {
  return fmt::format(".{}.update-", exe.filename().string());
}

Checked<fs::path> new_name(const fs::path& exe) {
  const auto suffix = crypto::random_bytes(6);
  if (!suffix) return Bad(suffix.error().text);
  return exe.parent_path() / (new_prefix(exe) + crypto::hex(*suffix));
}

// The new program's file until it is renamed into place. It is made
// without a name where the file system allows, so that a process killed
// while writing it leaves nothing behind; it gets a name beside the
// program only to be started for its proof and renamed. A named one is
// removed when anything goes wrong before the rename.
class NewFile {
 public:
  static Checked<NewFile> create(const fs::path& exe) {
    const fs::path folder = exe.parent_path();
    UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0700));
    fs::path path;
    if (!fd) {
      // Not every file system makes unnamed files.
      if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
        return Bad(errno_text("create in " + folder.string()));
      }
      path = TRY(new_name(exe));
      fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700));
      if (!fd) return Bad(errno_text("create " + path.string()));
    }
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

  // Flushes the file, names it beside `exe` and closes it: a program can
  // be started only from a file that nobody has open for writing.
  Checked<fs::path> close_named(const fs::path& exe) {
    if (::fsync(fd()) != 0) return Bad(errno_text("fsync"));
    if (path_.empty()) {
      // A name for the unnamed file, taken through its descriptor.
      fs::path named = TRY(new_name(exe));
      const std::string self = fmt::format("/proc/self/fd/{}", fd());
      if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, named.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        return Bad(errno_text("link " + named.string()));
      }
      path_ = std::move(named);
    }
    if (::close(fd_.release()) != 0 && errno != EINTR) return Bad(errno_text("close"));
    return path_;
  }

  // Puts the named file in place of `exe`.
  Checked<void> rename_over(const fs::path& exe) {
    if (::rename(path_.c_str(), exe.c_str()) != 0) {
      return Bad(errno_text("rename over " + exe.string()));
    }
    path_.clear();
    return {};
  }

 private:
  NewFile(fs::path path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  fs::path path_;  // empty while the file has no name
  UniqueFd fd_;
};

// What a program must share with the running one to run in its place; its
// type only has to be a program's.
struct Kind {
  unsigned char elf_class = 0;
  unsigned char byte_order = 0;
  uint16_t type = 0;
  uint16_t machine = 0;
};

// The kind of program the ELF header `head` (the first bytes of the file
// open at `fd`, of `size` bytes) and its program header table describe,
// read natively: the caller has made sure of the class and byte order.
Checked<Kind> kind_of(std::string_view head, uint64_t size, int fd) {
  ElfW(Ehdr) eh;
  if (head.size() < sizeof eh) return Bad("the bundle's program is too short for an ELF header");
  std::memcpy(&eh, head.data(), sizeof eh);
  if (eh.e_version != EV_CURRENT || eh.e_ehsize != sizeof eh) {
    return Bad("the bundle's program has a malformed ELF header");
  }
  // The table the loader reads: whole entries of the size this class has,
  // inside the file, holding at least one loadable segment inside it too.
  using Phdr = ElfW(Phdr);
  if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0 || eh.e_phnum == PN_XNUM ||
      eh.e_phoff < sizeof eh || eh.e_phoff > size ||
      (size - eh.e_phoff) / sizeof(Phdr) < eh.e_phnum) {
    return Bad("the bundle's program has no sane program header table");
  }
  bool loadable = false;
  for (uint64_t i = 0; i < eh.e_phnum; ++i) {
    Phdr ph;
    const auto at = static_cast<off_t>(eh.e_phoff + i * sizeof(Phdr));
    if (::pread(fd, &ph, sizeof ph, at) != static_cast<ssize_t>(sizeof ph)) {
      return Bad(errno_text("read the program header table"));
    }
    if (ph.p_type != PT_LOAD) continue;
    if (ph.p_offset > size || size - ph.p_offset < ph.p_filesz) {
      return Bad("the bundle's program has a segment beyond its end");
    }
    loadable = true;
  }
  if (!loadable) return Bad("the bundle's program has no loadable segment");
  return Kind{static_cast<unsigned char>(head[EI_CLASS]), static_cast<unsigned char>(head[EI_DATA]),
              eh.e_type, eh.e_machine};
}

// The running program's own kind, from the file it was started from (which
// the kernel keeps whatever replaced it since).
Checked<Kind> own_kind() {
  const UniqueFd fd(::open("/proc/self/exe", O_RDONLY | O_CLOEXEC));
  struct stat st {};
  char head[HEAD_SIZE];
  if (!fd || ::fstat(fd.get(), &st) != 0 ||
      ::pread(fd.get(), head, sizeof head, 0) != static_cast<ssize_t>(sizeof head)) {
    return Bad(errno_text("the running program's own header"));
  }
  return kind_of(std::string_view(head, sizeof head), static_cast<uint64_t>(st.st_size), fd.get());
}

// The new program must be one that may be started in place of this one:
// the same class, byte order and machine, a program's type and a header
// the loader can use. Whether it really starts is for the proof to show;
// this only keeps from running what never should be (another machine's
// program could run under an emulator, slowly and badly).
Checked<void> check_program(std::string_view head, uint64_t size, int fd) {
  if (size < kElfMagic.size() || !head.starts_with(kElfMagic)) {
    return Bad("the bundle does not hold an ELF program");
  }
  const Kind own = TRY(own_kind());
  if (head.size() <= EI_DATA) return Bad("the bundle's program is too short for an ELF header");
  const auto elf_class = static_cast<unsigned char>(head[EI_CLASS]);
  const auto byte_order = static_cast<unsigned char>(head[EI_DATA]);
  if (elf_class != own.elf_class) {
    return Bad(fmt::format("the bundle's program is of ELF class {}, this one's {}", elf_class,
                           own.elf_class));
  }
  if (byte_order != own.byte_order) {
    return Bad(fmt::format("the bundle's program has byte order {}, this one's {}", byte_order,
                           own.byte_order));
  }
  const Kind kind = TRY(kind_of(head, size, fd));
  // A fixed-address program (ET_EXEC, such as a static build) runs as well
  // as a position-independent one (ET_DYN).
  if (kind.type != ET_EXEC && kind.type != ET_DYN) {
    return Bad(fmt::format("the bundle's program is of ELF type {}, not a program's", kind.type));
  }
  if (kind.machine != own.machine) {
    return Bad(fmt::format("the bundle's program is for machine {}, this one runs on {}",
                           kind.machine, own.machine));
  }
  return {};
}

// Inflates the one gzip member that `bundle` must be into `fd`, checking
// the program's first bytes as soon as they are there; keeps the header's
// bytes in `head`. Returns the size written.
Checked<uint64_t> inflate_into(std::string_view bundle, int fd, size_t cap, std::string& head) {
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
    if (written < HEAD_SIZE) {
      head.append(buf, std::min(produced, HEAD_SIZE - static_cast<size_t>(written)));
    }
    if (auto w = files::write_all(fd, std::string_view(buf, produced)); !w) {
      return Bad("write: " + w.error().message());
    }
    written += produced;
  }
  if ((*zs)->avail_in != 0 || !in.empty()) return Bad("the bundle has bytes after its gzip data");
  if (written < kElfMagic.size()) return Bad("the bundle does not hold an ELF program");
  return written;
}

// The file at `path` (not a link) as it stands: what it is and when it
// last changed, in its data or in its name, mode or links.
Checked<struct stat> stat_named(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return Bad(errno_text("stat " + path.string()));
  return st;
}

bool same_file(const struct stat& a, const struct stat& b) {
  return files::Stamp::of(a) == files::Stamp::of(b) && a.st_mode == b.st_mode &&
         a.st_nlink == b.st_nlink;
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

Checked<void> replace_executable(const fs::path& exe, std::string_view bundle, const Proof& proof,
                                 size_t cap) {
  NewFile file = TRY(NewFile::create(exe));
  std::string head;
  const uint64_t size = TRY(inflate_into(bundle, file.fd(), cap, head));
  TRY(check_program(head, size, file.fd()));
  const fs::path named = TRY(file.close_named(exe));
  const struct stat started = TRY(stat_named(named));
  TRY(prove_program(named, proof));
  // The proof holds for the file that was started, and only while nothing
  // changed it: a program that put another file in its place, or wrote to,
  // linked or changed the mode of its own, is not what was proven.
  if (!same_file(started, TRY(stat_named(named)))) {
    return Bad("the new program changed its own file while it was checked");
  }
  TRY(file.rename_over(exe));
  files::sync_folder(exe.parent_path());
  return {};
}

void forget_unfinished(const fs::path& exe) {
  const std::string prefix = new_prefix(exe);
  auto listed = files::list_dir(exe.parent_path(), files::Links::Own);
  if (!listed) return;
  for (const files::DirEntry& e : *listed) {
    if (e.kind != files::Kind::Regular || !e.name.starts_with(prefix)) continue;
    const std::string_view suffix = std::string_view(e.name).substr(prefix.size());
    if (suffix.size() == 12 && std::ranges::all_of(suffix, text::is_lower_hex)) {
      ::unlink(e.path.c_str());
    }
  }
}

}  // namespace updates

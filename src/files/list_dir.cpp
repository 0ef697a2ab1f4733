#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "common/fd.h"
#include "files/files.h"

namespace files {

namespace {

// The owner of an open folder stream; closing it closes its descriptor.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirStream = std::unique_ptr<DIR, DirCloser>;

Kind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return Kind::Regular;
  if (S_ISDIR(mode)) return Kind::Directory;
  if (S_ISLNK(mode)) return Kind::Link;
  return Kind::Other;
}

// The listing's own type when it answers the question; a metadata read only
// for links that are followed and for file systems that give no type.
Kind kind_of(int dir_fd, const dirent& e, Links links) {
  switch (e.d_type) {
    case DT_REG:
      return Kind::Regular;
    case DT_DIR:
      return Kind::Directory;
    case DT_FIFO:
    case DT_SOCK:
    case DT_CHR:
    case DT_BLK:
      return Kind::Other;
    case DT_LNK:
      if (links == Links::Own) return Kind::Link;
      break;
    default:
      break;
  }
  struct stat st {};
  const int flags = links == Links::Follow ? 0 : AT_SYMLINK_NOFOLLOW;
  if (::fstatat(dir_fd, e.d_name, &st, flags) != 0) return Kind::Unknown;
  return kind_of_mode(st.st_mode);
}

}  // namespace

std::expected<std::vector<DirEntry>, std::error_code> list_dir(const fs::path& folder,
                                                               Links links) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(std::error_code(errno, std::generic_category()));
  DirStream dir(::fdopendir(fd.get()));
  if (!dir) return std::unexpected(std::error_code(errno, std::generic_category()));
  fd.release();  // the stream owns it now

  std::vector<DirEntry> out;
  for (;;) {
    const dirent* e = ::readdir(dir.get());
    // An error part-way keeps what was listed: entries that cannot be read
    // are skipped, like the rest of an unreadable folder.
    if (e == nullptr) break;
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    out.push_back({.name = e->d_name,
                   .path = folder / e->d_name,
                   .kind = kind_of(::dirfd(dir.get()), *e, links)});
  }
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

std::vector<DirEntry> entries(const fs::path& folder, Links links) {
  auto listed = list_dir(folder, links);
  if (!listed) return {};
  return std::move(*listed);
}

}  // namespace files

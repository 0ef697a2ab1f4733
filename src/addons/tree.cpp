#include "addons/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace addons {

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// ---- removal ----

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// A folder's identity, to tell that ".." led back to where it should.
struct Id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Id&) const = default;
};

std::expected<Id, std::error_code> id_of(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  return Id{st.st_dev, st.st_ino};
}

// One pass over the folder: everything but folders is removed at once, the
// names of the sub-folders come back to be gone into one by one.
std::expected<std::vector<std::string>, std::error_code> clear_files(int fd) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(last_error());
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    const std::error_code ec = last_error();
    ::close(copy);
    return std::unexpected(ec);
  }
  ::rewinddir(dir.get());  // the copy shares the position of `fd`
  std::vector<std::string> folders;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return std::unexpected(last_error());
      break;
    }
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    bool is_folder = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) is_folder = S_ISDIR(st.st_mode);
    }
    if (is_folder) {
      folders.emplace_back(e->d_name);
    } else if (::unlinkat(fd, e->d_name, 0) != 0 && errno != ENOENT) {
      if (errno != EISDIR) return std::unexpected(last_error());
      folders.emplace_back(e->d_name);
    }
  }
  return folders;
}

}  // namespace

std::vector<std::string_view> split_parts(std::string_view joined) {
  std::vector<std::string_view> parts;
  for (;;) {
    const size_t slash = joined.find('/');
    const std::string_view part = joined.substr(0, slash);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (slash == std::string_view::npos) break;
    joined.remove_prefix(slash + 1);
  }
  return parts;
}

std::error_code remove_tree(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? std::error_code() : last_error();
  if (!S_ISDIR(st.st_mode)) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT ? std::error_code() : last_error();
  }
  UniqueFd here(::open(path.c_str(), FOLDER_FLAGS));
  if (!here) return last_error();

  // The way down: each folder's name in its parent, its identity and the
  // sub-folders still to be removed. Only the current folder is open; the
  // way back up is "..", checked against the identity kept.
  struct Frame {
    std::string name;
    Id id;
    std::vector<std::string> pending;
  };
  std::vector<Frame> way;
  {
    auto id = id_of(here.get());
    if (!id) return id.error();
    auto pending = clear_files(here.get());
    if (!pending) return pending.error();
    way.push_back({"", *id, std::move(*pending)});
  }
  for (;;) {
    Frame& frame = way.back();
    if (!frame.pending.empty()) {
      const std::string name = std::move(frame.pending.back());
      frame.pending.pop_back();
      UniqueFd child(::openat(here.get(), name.c_str(), FOLDER_FLAGS));
      if (!child) {
        if (errno == ENOENT) continue;
        // No longer a folder: it goes as it is.
        if (errno == ENOTDIR || errno == ELOOP) {
          if (::unlinkat(here.get(), name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
          continue;
        }
        return last_error();
      }
      auto id = id_of(child.get());
      if (!id) return id.error();
      auto pending = clear_files(child.get());
      if (!pending) return pending.error();
      here = std::move(child);
      way.push_back({name, *id, std::move(*pending)});
      continue;
    }
    // Whatever appeared meanwhile goes too.
    auto late = clear_files(here.get());
    if (!late) return late.error();
    if (!late->empty()) {
      frame.pending = std::move(*late);
      continue;
    }
    if (way.size() == 1) break;
    UniqueFd up(::openat(here.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up) return last_error();
    auto id = id_of(up.get());
    if (!id) return id.error();
    if (*id != way[way.size() - 2].id)
      return std::make_error_code(std::errc::device_or_resource_busy);
    if (::unlinkat(up.get(), frame.name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
      return last_error();
    }
    way.pop_back();
    here = std::move(up);
  }
  here.reset();
  return ::rmdir(path.c_str()) == 0 || errno == ENOENT ? std::error_code() : last_error();
}

std::expected<TreeWriter, std::error_code> TreeWriter::open(const fs::path& root, bool durable) {
  UniqueFd fd(::open(root.c_str(), FOLDER_FLAGS));
  if (!fd) return std::unexpected(last_error());
  return TreeWriter(std::move(fd), durable);
}

std::error_code TreeWriter::enter(std::span<const std::string_view> parts) {
  size_t same = 0;
  while (same < open_.size() && same < parts.size() && open_[same].name == parts[same]) ++same;
  open_.resize(same);
  for (size_t i = same; i < parts.size(); ++i) {
    const std::string name(parts[i]);
    Level& parent = here();
    if (::mkdirat(parent.fd.get(), name.c_str(), 0777) != 0 && errno != EEXIST) {
      return last_error();
    }
    UniqueFd next(::openat(parent.fd.get(), name.c_str(), FOLDER_FLAGS));
    if (!next) return last_error();
    open_.push_back({name, std::move(next)});
  }
  return {};
}

std::error_code TreeWriter::folder(std::span<const std::string_view> parts) {
  return enter(parts);
}

std::expected<UniqueFd, std::error_code> TreeWriter::create(std::span<const std::string_view> parts,
                                                            bool exclusive) {
  if (parts.empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  if (const auto ec = enter(parts.first(parts.size() - 1))) return std::unexpected(ec);
  Level& parent = here();
  const std::string name(parts.back());
  const int how = exclusive ? O_EXCL : O_TRUNC;
  UniqueFd out(::openat(parent.fd.get(), name.c_str(),
                        O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | how, 0666));
  if (!out) return std::unexpected(last_error());
  return out;
}

std::error_code TreeWriter::seal(UniqueFd file) const {
  // The file's bytes start on their way to the disk now; finish() waits
  // for all of them at once.
  if (durable_) ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(file.release()) != 0 && errno != EINTR) return last_error();
  return {};
}

std::error_code TreeWriter::finish() {
  open_.clear();
  // One flush of the file system that holds the tree: every file's data
  // and every folder's entries are on disk when it returns. A flush per
  // file and per folder would wait for the disk once for each of them.
  if (durable_ && ::syncfs(root_.fd.get()) != 0) return last_error();
  return {};
}

}  // namespace addons

#include "addons/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "common/saturate.h"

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

// Calls `each(name, type)` for every entry of the folder `fd` but "." and
// "..", until one returns an error. The type is DT_DIR for a folder, DT_REG
// for a regular file, another for anything else; a link is never taken
// for what it leads to.
template <class Each>
std::error_code each_entry(int fd, Each each) {
  const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return last_error();
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(copy));
  if (!dir) {
    const std::error_code ec = last_error();
    ::close(copy);
    return ec;
  }
  ::rewinddir(dir.get());  // the copy shares the position of `fd`
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) return errno != 0 ? last_error() : std::error_code();
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st {};
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
      }
    }
    if (const std::error_code ec = each(e->d_name, type)) return ec;
  }
}

// One pass over the folder: everything but folders is removed at once, the
// names of the sub-folders come back to be gone into one by one.
std::expected<std::vector<std::string>, std::error_code> clear_files(int fd) {
  std::vector<std::string> folders;
  const std::error_code ec = each_entry(fd, [&](const char* name, unsigned char type) {
    if (type == DT_DIR) {
      folders.emplace_back(name);
    } else if (::unlinkat(fd, name, 0) != 0 && errno != ENOENT) {
      if (errno != EISDIR) return last_error();
      folders.emplace_back(name);
    }
    return std::error_code();
  });
  if (ec) return std::unexpected(ec);
  return folders;
}

// Everything a removal does in a folder needs the owner's permissions on
// it: reading it, entering it, removing its entries.
constexpr mode_t OWNER_ALL = S_IRWXU;

// The mount a file or folder is on: its file system and, where the kernel
// tells, the mount itself (a folder bound elsewhere keeps its file
// system's device).
struct Mount {
  dev_t dev = 0;
  uint64_t id = 0;
  bool has_id = false;
};

bool same_mount(const Mount& a, const Mount& b) {
  return a.dev == b.dev && (!a.has_id || !b.has_id || a.id == b.id);
}

// The mount of `name` in the folder `at` (with AT_EMPTY_PATH, of `at`
// itself); sets errno when it cannot be told.
std::optional<Mount> mount_of(int at, const char* name, int flags) {
  struct statx sx {};
  if (::statx(at, name, flags | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0) return std::nullopt;
  return Mount{.dev = ::makedev(sx.stx_dev_major, sx.stx_dev_minor),
               .id = sx.stx_mnt_id,
               .has_id = (sx.stx_mask & STATX_MNT_ID) != 0};
}

// Opens the folder `name` in the folder `at` for its removal, never
// through a link and, when `within` is given, never into another mount:
// what is mounted inside a tree is not the tree's, and nothing of it is
// changed (errno is EXDEV then). One its owner may not read or enter gets
// the owner's permissions first: it is about to go anyway.
UniqueFd open_to_remove(int at, const char* name, const std::optional<Mount>& within) {
  if (within) {
    const auto m = mount_of(at, name, AT_SYMLINK_NOFOLLOW);
    if (!m) return {};
    if (!same_mount(*m, *within)) {
      errno = EXDEV;
      return {};
    }
  }
  UniqueFd fd(::openat(at, name, FOLDER_FLAGS));
  if (!fd && errno == EACCES && ::fchmodat(at, name, OWNER_ALL, AT_SYMLINK_NOFOLLOW) == 0) {
    fd.reset(::openat(at, name, FOLDER_FLAGS));
  }
  if (fd && within) {
    // Mounted there since it was looked at.
    const auto m = mount_of(fd.get(), "", AT_EMPTY_PATH);
    if (!m || !same_mount(*m, *within)) {
      const int err = m ? EXDEV : errno;
      fd.reset();
      errno = err;
    }
  }
  return fd;
}

// The identity of a folder held for its removal, which is given the
// owner's permissions where it lacks them. When that is not allowed, the
// removal of its entries reports what stops it.
std::expected<Id, std::error_code> take(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if ((st.st_mode & OWNER_ALL) != OWNER_ALL) ::fchmod(fd, (st.st_mode & 07777) | OWNER_ALL);
  return Id{st.st_dev, st.st_ino};
}

// ---- flushing ----

std::function<void(const fs::path&)>& flush_watch() {
  // Never destroyed: an install may still flush while the process ends.
  static auto* watch = new std::function<void(const fs::path&)>();
  return *watch;
}

// What a tree holds, by path relative to its root ("" for the root), to be
// flushed: its files, and its folders by depth.
struct Contents {
  std::vector<std::string> files;
  std::vector<std::vector<std::string>> folders{{""}};  // [depth]
};

// Lists the tree in the folder `fd`, whose path relative to the root is
// `rel`. The depth is that of a tree this program wrote, whose paths have at
// most MAX_PARTS parts; one descriptor is open per level.
std::error_code list_tree(int fd, const std::string& rel, size_t depth, Contents& out) {
  if (depth > MAX_PARTS) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
  std::vector<std::string> folders;
  const auto path_of = [&](const char* name) { return rel.empty() ? name : rel + "/" + name; };
  if (const auto ec = each_entry(fd, [&](const char* name, unsigned char type) {
        if (type == DT_REG) out.files.push_back(path_of(name));
        if (type == DT_DIR) folders.emplace_back(name);
        return std::error_code();
      })) {
    return ec;
  }
  if (!folders.empty() && out.folders.size() <= depth + 1) out.folders.resize(depth + 2);
  for (const std::string& name : folders) {
    UniqueFd folder(::openat(fd, name.c_str(), FOLDER_FLAGS));
    if (!folder) return last_error();
    std::string inner = path_of(name.c_str());
    if (const auto ec = list_tree(folder.get(), inner, depth + 1, out)) return ec;
    out.folders[depth + 1].push_back(std::move(inner));
  }
  return {};
}

// Flushes each of `rels` below the root folder `root`, on a few threads at
// once: a disk's cache is then flushed once for many of them, where one
// after the other would wait for it once for each.
std::error_code flush_each(int root, const fs::path& root_path, std::span<const std::string> rels) {
  constexpr size_t THREADS = 8;
  std::atomic<size_t> next{0};
  std::mutex failed_mu;
  std::error_code failed;
  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < rels.size();) {
      const std::string& rel = rels[i];
      UniqueFd fd(::openat(root, rel.empty() ? "." : rel.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      const std::error_code ec =
          fd ? flush(fd.get(), rel.empty() ? root_path : root_path / rel) : last_error();
      if (ec) {
        const std::lock_guard lock(failed_mu);
        if (!failed) failed = ec;
        next = rels.size();
      }
    }
  };
  std::vector<std::jthread> helpers;
  try {
    while (helpers.size() + 1 < std::min(THREADS, rels.size())) helpers.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads do the same work.
  }
  work();
  helpers.clear();
  return failed;
}

// Flushes the tree in the folder `root`, at `path`: every file, then the
// folders the deepest first, so that a folder reaches the disk after
// everything it names.
std::error_code flush_tree(int root, const fs::path& path) {
  Contents contents;
  if (const auto ec = list_tree(root, "", 0, contents)) return ec;
  if (const auto ec = flush_each(root, path, contents.files)) return ec;
  for (auto level = contents.folders.rbegin(); level != contents.folders.rend(); ++level) {
    if (const auto ec = flush_each(root, path, *level)) return ec;
  }
  return {};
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

void TreeCost::file(std::string_view joined, uint64_t size) {
  ++files_;
  sizes_ = sat::add(sizes_, size);
  if (const size_t slash = joined.rfind('/'); slash != std::string_view::npos) {
    folders_up_to(joined.substr(0, slash));
  }
}

void TreeCost::folder(std::string_view joined) {
  folders_up_to(joined);
}

void TreeCost::folders_up_to(std::string_view folder) {
  // The deepest first: once a folder is known, so are the folders above it,
  // and each entry costs a look-up or two however deep it lies.
  while (!folder.empty() && folders_.insert(folder).second) {
    const size_t slash = folder.rfind('/');
    folder = slash == std::string_view::npos ? std::string_view() : folder.substr(0, slash);
  }
}

uint64_t TreeCost::bytes() const {
  return sat::add(sizes_, static_cast<uint64_t>(folders_.size()) * FOLDER_COST);
}

std::error_code flush(int fd, const fs::path& path) {
  if (const auto& watch = flush_watch()) {
    static std::mutex one_at_a_time;
    const std::lock_guard lock(one_at_a_time);
    watch(path);
  }
  return ::fsync(fd) == 0 ? std::error_code() : last_error();
}

void watch_flushes(std::function<void(const fs::path&)> watch) {
  flush_watch() = std::move(watch);
}

std::error_code let_move_at(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  if (!S_ISDIR(st.st_mode) || (st.st_mode & S_IWUSR) != 0) return {};
  // Not through a link: a link put in its place since is refused.
  if (::fchmodat(dir, name, (st.st_mode & 07777) | S_IWUSR, AT_SYMLINK_NOFOLLOW) != 0) {
    return last_error();
  }
  return {};
}

std::error_code remove_tree_at(int dir, const char* name) {
  struct stat st {};
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? std::error_code() : last_error();
  if (!S_ISDIR(st.st_mode)) {
    return ::unlinkat(dir, name, 0) == 0 || errno == ENOENT ? std::error_code() : last_error();
  }
  UniqueFd here = open_to_remove(dir, name, std::nullopt);
  if (!here) return last_error();
  // The mount of the tree: what another mount holds inside it stays.
  const auto top = mount_of(here.get(), "", AT_EMPTY_PATH);
  if (!top) return last_error();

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
    auto id = take(here.get());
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
      UniqueFd child = open_to_remove(here.get(), name.c_str(), top);
      if (!child) {
        if (errno == ENOENT) continue;
        // No longer a folder: it goes as it is.
        if (errno == ENOTDIR || errno == ELOOP) {
          if (::unlinkat(here.get(), name.c_str(), 0) != 0 && errno != ENOENT) return last_error();
          continue;
        }
        return last_error();
      }
      auto id = take(child.get());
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
  return ::unlinkat(dir, name, AT_REMOVEDIR) == 0 || errno == ENOENT ? std::error_code()
                                                                     : last_error();
}

std::expected<TreeWriter, std::error_code> TreeWriter::open(const fs::path& root, bool durable) {
  UniqueFd fd(::open(root.c_str(), FOLDER_FLAGS));
  if (!fd) return std::unexpected(last_error());
  return TreeWriter(root, std::move(fd), durable);
}

std::expected<TreeWriter, std::error_code> TreeWriter::open_at(int root, fs::path path,
                                                               bool durable) {
  UniqueFd fd(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!fd) return std::unexpected(last_error());
  return TreeWriter(std::move(path), std::move(fd), durable);
}

std::error_code TreeWriter::enter(std::span<const std::string_view> parts) {
  size_t same = 0;
  while (same < open_.size() && same < parts.size() && open_[same].name == parts[same]) ++same;
  open_.resize(same);
  for (size_t i = same; i < parts.size(); ++i) {
    const std::string name(parts[i]);
    Level& parent = here();
    if (::mkdirat(parent.fd.get(), name.c_str(), 0777) == 0) {
      ++folders_made_;
    } else if (errno != EEXIST) {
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
  // for them.
  if (durable_) ::sync_file_range(file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (::close(file.release()) != 0 && errno != EINTR) return last_error();
  return {};
}

std::error_code TreeWriter::finish() {
  open_.clear();
  // What the tree holds and nothing more: a flush of the whole file system
  // would wait for whatever every other program has written there too.
  return durable_ ? flush_tree(root_.fd.get(), path_) : std::error_code();
}

}  // namespace addons

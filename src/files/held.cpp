/*
 * Does file work against folders kept open as descriptors. A folder is opened once through
 * Held::top, open, any or down; the acts then give its descriptor and a single entry name to the
 * kernel's *at calls, and path_ is there for messages, lock keys and results, not for reaching the
 * entry. Failures come back as values built from errno. Threads share two things: the fault hook,
 * called just before many of the steps that touch the disk, and the table of path locks that makes
 * writes take turns.
 */
#include "files/held.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/diag.h"
#include "files/fault.h"
#include "files/inner.h"

namespace files {

namespace {

// Has to run before another system call changes errno. In a return statement the value is built
// before the destructors run, so their close or unlink cannot spoil it. The generic category lets
// the result compare equal to std::errc values.
std::error_code last_error() {
  return {errno, std::generic_category()};
}

std::error_code link_error() {
  return std::make_error_code(std::errc::too_many_symbolic_link_levels);
}

// ---- the seam ----

fault::Hook& hook() {
  // Never deleted, so the hook can still be called while other statics are destroyed at exit.
  static fault::Hook* h = new fault::Hook();
  return *h;
}

}  // namespace

void fault::set(Hook h) {
  hook() = std::move(h);
}

// The hook runs in the caller's thread, so it can change the disk at exactly the moment before the
// announced step. An empty hook makes this do nothing.
void fault::point(const fs::path& at) {
  if (const auto& h = hook()) h(at);
}

namespace {

// One entry of a held folder: a single component, neither "." nor "..",
// so that no act leaves the folder.
bool one_component(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos;
}

IoResult bad_name() {
  return std::unexpected(std::make_error_code(std::errc::invalid_argument));
}

// Code 1 is "not a regular file", code 2 "another user's". The numbers overlap with errno, where 2
// is ENOENT, but a comparison with std::errc looks at the category too, so another_users() is not
// taken for a missing file.
class FilesCategory : public std::error_category {
 public:
  const char* name() const noexcept override { return "files"; }
  std::string message(int code) const override {
    return code == 2 ? "Belongs to another user" : "Not a regular file";
  }
};

const FilesCategory& files_category() {
  // Categories are compared by address, so a second instance would make equal codes differ.
  static const FilesCategory category;
  return category;
}

std::error_code another_users() {
  return {2, files_category()};
}

// Opens the folder `name` in `dir` without following a link; a link there
// is a link error whatever the kernel calls it.
UniqueFd open_folder_at(int dir, const char* name, std::error_code& error) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd) return fd;
  error = last_error();
  // A link can be reported as ENOTDIR, the same code a plain file gives. The lookup tells them
  // apart: a link becomes link_error(), a file keeps ENOTDIR.
  if (errno == ENOTDIR || errno == ELOOP) {
    struct stat st {};
    if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      error = link_error();
  }
  return fd;
}

// Two writes going through the same temporary file would delete or overwrite
// each other's temporary file, so they take turns. The lock is keyed by the
// temporary file's path because different targets can share one (a.json,
// a.lua).
class PathLocks {
 public:
  class Held {
   public:
    // Counts itself in users before waiting, so the entry outlives the current holder. With one
    // writer inside, users is 1; a second makes it 2 and waits; the first leaves, users drops to 1
    // and the entry stays until the second erases it. One thread taking the same key twice would
    // wait for ever.
    Held(PathLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {
      std::unique_lock lock(owner_.mu_);
      // This reference stays valid during the wait, since a std::map does not move its elements
      // when others come and go.
      auto& entry = owner_.entries_[key_];
      ++entry.users;
      owner_.cv_.wait(lock, [&] { return !entry.busy; });
      entry.busy = true;
    }
    ~Held() {
      std::lock_guard lock(owner_.mu_);
      auto it = owner_.entries_.find(key_);
      it->second.busy = false;
      if (--it->second.users == 0) owner_.entries_.erase(it);
      // Waiters for all keys share one condition variable, so notify_one could wake a writer of
      // another path and leave the right one asleep.
      owner_.cv_.notify_all();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    PathLocks& owner_;
    std::string key_;
  };

 private:
  struct Entry {
    unsigned users = 0;
    bool busy = false;
  };
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<std::string, Entry> entries_;
};

PathLocks& path_locks() {
  static PathLocks* locks = new PathLocks();
  return *locks;
}

// Removes the temporary file unless the write went through: a failed write
// must not leave a half-written file behind, least of all on a full volume,
// where it would make the next save of anything fail too.
class TempFile {
 public:
  // Borrows the descriptor and the string; both must outlive this object.
  TempFile(int dir, const std::string& name) : dir_(dir), name_(name) {}
  ~TempFile() {
    if (!kept_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  void renamed() { kept_ = true; }

 private:
  int dir_;
  const std::string& name_;
  bool kept_ = false;
};

// ---- listings ----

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
  // A followed link whose target is missing ends up as Unknown, and so does an entry deleted since
  // it was listed.
  if (::fstatat(dir_fd, e.d_name, &st, flags) != 0) return Kind::Unknown;
  return kind_of_mode(st.st_mode);
}

}  // namespace

std::error_code not_regular_file() {
  return {1, files_category()};
}

// The entries of the open folder `fd` (taken over), sorted by name.
std::expected<std::vector<DirEntry>, std::error_code> list_open(UniqueFd fd, const fs::path& folder,
                                                                Links links) {
  // On failure fd still owns the descriptor and closes it.
  DirStream dir(::fdopendir(fd.get()));
  if (!dir) return std::unexpected(last_error());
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
  // Order is by byte value: B comes before a, and a10 before a2.
  std::sort(out.begin(), out.end(),
            [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
  return out;
}

// Opens `name` in `dir` to read it whole: non-blocking, so that a pipe does
// not wait for a writer (the flag changes nothing for regular files).
std::expected<OpenedFile, std::error_code> open_to_read_at(int dir, const char* name, int flags,
                                                           size_t cap) {
  UniqueFd fd(::openat(dir, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | flags));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  // Asks the descriptor, not the name, so type and size describe the file that will be read even
  // if the name is reused meanwhile.
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::make_error_code(std::errc::is_a_directory));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file());
  // A file of exactly cap bytes is accepted.
  if (static_cast<uint64_t>(st.st_size) > cap)
    return std::unexpected(std::make_error_code(std::errc::file_too_large));
  return OpenedFile{std::move(fd), static_cast<size_t>(st.st_size)};
}

std::expected<std::string, std::error_code> read_opened(OpenedFile file, size_t cap) {
  std::string out;
  out.reserve(file.size);
  // Read until the end rather than trusting the size: the file may grow while
  // it is read.
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(file.fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    // With a cap of 100, a file of 60 bytes passes the check at opening; if it has grown to 120 by
    // now, the whole read fails instead of returning a cut text.
    if (out.size() + static_cast<size_t>(n) > cap)
      return std::unexpected(std::make_error_code(std::errc::file_too_large));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// ---- holding ----

std::expected<Held, Stop> Held::top(const fs::path& top, Make make) {
  if (make == Make::Yes) {
    // The parents are not ours; a failure shows in the open below.
    std::error_code ignored;
    if (top.has_parent_path()) fs::create_directories(top.parent_path(), ignored);
    fault::point(top);
    // EEXIST may stand for a folder, a link or a plain file; the open below, with O_DIRECTORY,
    // decides whether it will do.
    if (::mkdir(top.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(Stop{top, last_error()});
  }
  fault::point(top);
  UniqueFd fd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(Stop{top, last_error()});
  return Held(std::move(fd), top);
}

IoResult Held::keep_private() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return std::unexpected(last_error());
  if (st.st_uid != ::geteuid()) return std::unexpected(another_users());
  // A folder shared on purpose (the system's temporary folder) is no
  // folder of ours to close.
  if ((st.st_mode & S_ISVTX) != 0) return std::unexpected(another_users());
  // 0755 has bits in 0077 and becomes 0700; 0550 becomes 0500, as the owner gains no right; 0700
  // is left alone and nothing is said.
  const mode_t mode = st.st_mode & 07777;
  if ((mode & 0077) != 0) {
    if (::fchmod(fd_.get(), mode & 0700) != 0) return std::unexpected(last_error());
    diag::say("files: {} was open to others ({:04o}); made owner-only", path_.string(), mode);
  }
  return {};
}

std::expected<Held, Stop> Held::open(const fs::path& top, const fs::path& path, Make make) {
  // Compares text without asking the disk. For top /d, the path /d/a/b gives a/b, /d gives "." and
  // /e gives ../e, which is refused. A relative path against an absolute top gives an empty
  // result, also refused. A ".." further along is caught by down.
  const fs::path rel = path.lexically_relative(top);
  if (rel.empty() || *rel.begin() == "..")
    return std::unexpected(Stop{path, std::make_error_code(std::errc::invalid_argument)});
  auto held = Held::top(top, make);
  if (!held) return held;
  if (rel == ".") return held;
  return held->down(rel, make);
}

std::expected<Held, std::error_code> Held::any(const fs::path& folder, Make make, Access access) {
  // The parent of a bare file name is empty and means the working folder. The Held keeps the empty
  // path, so joining a name to it gives the bare name again.
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  if (make == Make::Yes) {
    if (auto made = make_folders(dir, access); !made) return std::unexpected(made.error());
  }
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return Held(std::move(fd), folder);
}

std::expected<Held, Stop> Held::down(const fs::path& rel, Make make) const {
  // The walk replaces fd at each step, so it works on a duplicate and leaves this Held open.
  UniqueFd fd(::dup(fd_.get()));
  if (!fd) return std::unexpected(Stop{path_, last_error()});
  fs::path at = path_;
  for (const fs::path& part : rel) {
    if (part == "." || part.empty()) continue;
    at /= part;
    // Refused even where it would stay inside, as in a/../b: the walk goes downwards only.
    if (part == "..")
      return std::unexpected(Stop{at, std::make_error_code(std::errc::invalid_argument)});
    std::error_code error;
    fault::point(at);
    UniqueFd next = open_folder_at(fd.get(), part.c_str(), error);
    if (!next && make == Make::Yes && error == std::errc::no_such_file_or_directory) {
      // EEXIST means somebody made the entry since the failed open. The second open judges what is
      // there now and refuses a link or a file.
      if (::mkdirat(fd.get(), part.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(Stop{at, last_error()});
      fault::point(at);
      next = open_folder_at(fd.get(), part.c_str(), error);
    }
    if (!next) return std::unexpected(Stop{at, error});
    fd = std::move(next);
  }
  return Held(std::move(fd), path_ / rel);
}

// ---- acts ----

std::expected<OpenedFile, std::error_code> Held::open_to_read(std::string_view name,
                                                              size_t cap) const {
  if (!one_component(name)) return std::unexpected(bad_name().error());
  // A string_view need not end in a NUL, which the system calls require; hence the copy, here and
  // in the other acts.
  const std::string n(name);
  fault::point(path_ / n);
  auto opened = open_to_read_at(fd_.get(), n.c_str(), O_NOFOLLOW, cap);
  // O_NOFOLLOW reports a link as ELOOP. The name is one component, so the link can only be the
  // entry itself.
  if (!opened && opened.error() == std::errc::too_many_symbolic_link_levels)
    return std::unexpected(not_regular_file());
  return opened;
}

std::expected<std::string, std::error_code> Held::read(std::string_view name, size_t cap) const {
  auto file = open_to_read(name, cap);
  if (!file) return std::unexpected(file.error());
  return read_opened(std::move(*file), cap);
}

IoResult Held::write(std::string_view name, std::string_view bytes, Access access) const {
  if (!one_component(name)) return bad_name();
  const fs::path target = path_ / name;
  const std::string target_name(name);
  const std::string tmp = temp_path(fs::path(target_name)).string();
  // Taken before the unlink below, which clears a temporary file left by an interrupted run.
  // Without the lock it could delete the one another thread is still filling.
  PathLocks::Held held(path_locks(), (path_ / tmp).string());

  ::unlinkat(fd_.get(), tmp.c_str(), 0);
  // The mode, narrowed by the umask, counts only when the file is created. O_EXCL makes sure that
  // happens here, so no older file's mode is carried over.
  const mode_t mode = access == Access::Private ? 0600 : 0644;
  fault::point(path_ / tmp);
  UniqueFd fd(
      ::openat(fd_.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return std::unexpected(last_error());
  // Declared after the path lock, so the clean-up runs while it is held.
  TempFile created(fd_.get(), tmp);
  if (auto r = write_all(fd.get(), bytes); !r) return r;
  // The bytes must reach the disk before the rename; otherwise a power cut could leave the
  // target's name on an incomplete file with the old content gone.
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  // release() keeps fd from closing the same number again. On Linux the descriptor is gone even
  // after EINTR, and the data is already flushed, so that is no failure.
  if (::close(fd.release()) != 0 && errno != EINTR) return std::unexpected(last_error());
  fault::point(target);
  // Readers see the old file or the complete new one. If this fails, the target is unchanged.
  if (::renameat(fd_.get(), tmp.c_str(), fd_.get(), target_name.c_str()) != 0)
    return std::unexpected(last_error());
  // The new content is in place from here on, so a failed flush of the folder, which makes the
  // rename itself durable, does not turn the result into an error.
  created.renamed();
  ::fsync(fd_.get());
  return {};
}

IoResult Held::remove(std::string_view name) const {
  if (!one_component(name)) return bad_name();
  const std::string n(name);
  fault::point(path_ / n);
  if (::unlinkat(fd_.get(), n.c_str(), 0) != 0) return std::unexpected(last_error());
  return {};
}

IoResult Held::remove_tree(std::string_view name) const {
  // Files and links go in this one call, so a link is removed before anything tries to descend
  // into it.
  if (auto removed = remove(name);
      removed || removed.error() == std::errc::no_such_file_or_directory)
    return {};
  auto sub = down(std::string(name));
  if (!sub) return std::unexpected(sub.error().error);
  // The list is complete before the first removal, so deleting does not disturb the reading. If
  // listing fails it is empty, and removing the folder below fails when something is still inside.
  // The first error stops the work; what was removed stays removed.
  for (const DirEntry& e : sub->entries()) {
    if (auto r = sub->remove_tree(e.name); !r) return r;
  }
  const std::string n(name);
  fault::point(path_ / n);
  if (::unlinkat(fd_.get(), n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT)
    return std::unexpected(last_error());
  return {};
}

IoResult Held::rename(std::string_view from, std::string_view to, bool replace) const {
  if (!one_component(from) || !one_component(to)) return bad_name();
  const std::string f(from), t(to);
  fault::point(path_ / t);
  if (::renameat2(fd_.get(), f.c_str(), fd_.get(), t.c_str(), replace ? 0 : RENAME_NOREPLACE) == 0)
    return {};
  // With replace no flag was passed, so there is nothing to fall back from. The look below does
  // not follow links, so a dangling link also counts as an existing target.
  if (replace || errno != EINVAL) return std::unexpected(last_error());
  // A file system that cannot refuse to replace (some network ones): look
  // first, then rename.
  if (stat(to)) return std::unexpected(std::make_error_code(std::errc::file_exists));
  if (::renameat(fd_.get(), f.c_str(), fd_.get(), t.c_str()) != 0)
    return std::unexpected(last_error());
  return {};
}

IoResult Held::move_to(std::string_view from, const Held& into, std::string_view to,
                       bool exchange) const {
  if (!one_component(from) || !one_component(to)) return bad_name();
  const std::string f(from), t(to);
  fault::point(into.path_ / t);
  // Both folders must be on one file system, or the kernel answers EXDEV; no copy is tried.
  if (::renameat2(fd_.get(), f.c_str(), into.fd_.get(), t.c_str(),
                  exchange ? RENAME_EXCHANGE : 0) != 0)
    return std::unexpected(last_error());
  return {};
}

std::expected<struct stat, std::error_code> Held::stat(std::string_view name) const {
  if (!one_component(name)) return std::unexpected(bad_name().error());
  const std::string n(name);
  // The word struct is needed, because inside Held a plain stat names this method.
  struct stat st {};
  if (::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::unexpected(last_error());
  return st;
}

IoResult Held::chmod(std::string_view name, mode_t mode) const {
  if (!one_component(name)) return bad_name();
  const std::string n(name);
  fault::point(path_ / n);
  // Type check and fchmod act on the same open file. The entry must therefore be readable: an
  // ordinary user gets an error for a file of mode 0200.
  UniqueFd fd(::openat(fd_.get(), n.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(last_error());
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_regular_file());
  if (::fchmod(fd.get(), mode) != 0) return std::unexpected(last_error());
  return {};
}

// The folder is opened anew through "." because a duplicate of fd_ would share its read position,
// and a second listing would start where the first ended.
std::expected<std::vector<DirEntry>, std::error_code> Held::list() const {
  fault::point(path_);
  // The stream takes a descriptor of its own: this one stays held.
  UniqueFd fd(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(last_error());
  return list_open(std::move(fd), path_, Links::Own);
}

// A folder that cannot be listed looks like an empty one; list() tells them apart.
std::vector<DirEntry> Held::entries() const {
  auto listed = list();
  if (!listed) return {};
  return std::move(*listed);
}

bool say_stop(const Stop& stop, std::string_view area) {
  if (stop.link()) {
    diag::say("{} {}: a link, left alone", area, stop.at.string());
    return true;
  }
  if (stop.error != std::errc::no_such_file_or_directory)
    diag::say("{} {}: {}", area, stop.at.string(), stop.error.message());
  return false;
}

// The file needs a folder part: a bare name has an empty parent, and opening an empty path fails.
std::expected<Held, std::error_code> folder_of(const fs::path& file, Make make) {
  auto held = Held::top(file.parent_path(), make);
  if (!held) return std::unexpected(held.error().error);
  return std::move(*held);
}

// For top /d, the file /d/a/b.json holds /d/a, and /d/b.json holds /d itself.
std::expected<Held, std::error_code> folder_of(const fs::path& top, const fs::path& file,
                                               Make make) {
  auto held = Held::open(top, file.parent_path(), make);
  if (!held) return std::unexpected(held.error().error);
  return std::move(*held);
}

// A missing folder gives nullopt with no line said.
std::optional<Held> hold(const fs::path& top, const fs::path& path, std::string_view area,
                         Make make) {
  auto held = Held::open(top, path, make);
  if (held) return std::move(*held);
  say_stop(held.error(), area);
  return std::nullopt;
}

}  // namespace files

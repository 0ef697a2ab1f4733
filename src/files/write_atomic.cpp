#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "common/fd.h"
#include "files/files.h"

namespace files {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

// Two writes going through the same temporary path would delete or overwrite
// each other's temporary file, so they take turns. The lock is keyed by the
// temporary path because different targets can share one (a.json, a.lua).
class PathLocks {
 public:
  class Held {
   public:
    Held(PathLocks& owner, std::string key) : owner_(owner), key_(std::move(key)) {
      std::unique_lock lock(owner_.mu_);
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
  explicit TempFile(const fs::path& path) : path_(path) {}
  ~TempFile() {
    if (!kept_) ::unlink(path_.c_str());
  }
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  void renamed() { kept_ = true; }

 private:
  const fs::path& path_;
  bool kept_ = false;
};

}  // namespace

IoResult write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

void sync_folder(const fs::path& folder) {
  UniqueFd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) ::fsync(fd.get());
}

fs::path temp_path(const fs::path& target) {
  fs::path tmp = target;
  tmp.replace_extension("tmp");
  // A target that itself ends in ".tmp" must not be its own temporary file:
  // the stale-file clean-up would delete the live target.
  if (tmp == target) tmp += ".tmp";
  return tmp;
}

IoResult write_atomic(const fs::path& target, std::string_view bytes, Access access,
                      Folders folders) {
  const fs::path parent = target.parent_path();
  // Without the folder the temporary file below fails to open, and nothing
  // is made.
  if (!parent.empty() && folders == Folders::Create) {
    if (auto made = make_folders(parent, access); !made) return made;
  }
  const fs::path tmp = temp_path(target);
  PathLocks::Held held(path_locks(), tmp.string());

  ::unlink(tmp.c_str());
  const mode_t mode = access == Access::Private ? 0600 : 0644;
  UniqueFd fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!fd) return std::unexpected(last_error());
  // Declared after the path lock, so the clean-up runs while it is held.
  TempFile created(tmp);
  if (auto r = write_all(fd.get(), bytes); !r) return r;
  if (::fsync(fd.get()) != 0) return std::unexpected(last_error());
  if (::close(fd.release()) != 0 && errno != EINTR) return std::unexpected(last_error());
  if (::rename(tmp.c_str(), target.c_str()) != 0) return std::unexpected(last_error());
  created.renamed();
  sync_folder(parent);
  return {};
}

}  // namespace files

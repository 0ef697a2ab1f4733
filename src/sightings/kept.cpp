#include "sightings/kept.h"

#include <sys/stat.h>

#include <mutex>
#include <utility>

namespace sightings {

namespace {

struct Memo {
  std::mutex mu;
  fs::path file;
  std::optional<FileMark> mark;  // of the file the state and marks stand for
  std::shared_ptr<State> state;  // none once taken
  CleanMarks clean;
};

Memo& memo() {
  static Memo m;
  return m;
}

int64_t ns(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Whether the memo stands for `file` as it is now; the caller holds the lock.
bool stands_for(const Memo& m, const fs::path& file) {
  return m.mark && m.file == file && FileMark::of(file) == m.mark;
}

}  // namespace

std::optional<FileMark> FileMark::of(const std::filesystem::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  return FileMark{.device = static_cast<uint64_t>(st.st_dev),
                  .inode = static_cast<uint64_t>(st.st_ino),
                  .size = static_cast<uint64_t>(st.st_size),
                  .mtime_ns = ns(st.st_mtim),
                  .ctime_ns = ns(st.st_ctim)};
}

Checked<State> take_state(const fs::path& archive) {
  const fs::path file = archive / STATE_FILE;
  {
    Memo& m = memo();
    std::lock_guard lock(m.mu);
    if (m.state && stands_for(m, file)) {
      State taken = m.state.use_count() == 1 ? std::move(*m.state) : State(*m.state);
      m.state.reset();
      return taken;
    }
  }
  return open_state(archive);
}

Checked<std::shared_ptr<const State>> view_state(const fs::path& archive) {
  const fs::path file = archive / STATE_FILE;
  {
    Memo& m = memo();
    std::lock_guard lock(m.mu);
    if (m.state && stands_for(m, file)) return std::shared_ptr<const State>(m.state);
  }
  auto opened = TRY(open_state(archive));
  return std::make_shared<const State>(std::move(opened));
}

CleanMarks clean_marks(const fs::path& archive) {
  Memo& m = memo();
  std::lock_guard lock(m.mu);
  return stands_for(m, archive / STATE_FILE) ? m.clean : CleanMarks{};
}

void keep_state(const fs::path& archive, State state, CleanMarks fresh, bool carry) {
  const fs::path file = archive / STATE_FILE;
  Memo& m = memo();
  std::lock_guard lock(m.mu);
  if (carry && stands_for(m, file)) fresh.insert(m.clean.begin(), m.clean.end());
  m.file = file;
  m.mark = FileMark::of(file);
  m.state = std::make_shared<State>(std::move(state));
  m.clean = std::move(fresh);
}

}  // namespace sightings

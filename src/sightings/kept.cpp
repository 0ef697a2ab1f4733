#include "sightings/kept.h"

#include <sys/stat.h>

#include <fmt/format.h>

#include <charconv>
#include <mutex>
#include <utility>

#include "crypto/crypto.h"
#include "files/files.h"
#include "files/held.h"
#include "json/json.h"

namespace sightings {

namespace {

struct Memo {
  std::mutex mu;
  fs::path file;
  std::optional<FileMark> mark;  // of the file the state and marks stand for
  std::shared_ptr<State> state;  // none once taken
  CleanMarks clean;
  RowMemos memos;
  std::string written;  // the clean file's text as last written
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

// ---- the clean marks beside the state file ----

std::string mark_text(const FileMark& m) {
  return fmt::format("{}.{}.{}.{}.{}", m.device, m.inode, m.size, m.mtime_ns, m.ctime_ns);
}

std::optional<FileMark> mark_of_text(std::string_view text) {
  FileMark m;
  const char* at = text.data();
  const char* end = text.data() + text.size();
  const auto field = [&](auto& out, bool last) {
    const auto [p, ec] = std::from_chars(at, end, out);
    if (ec != std::errc() || (last ? p != end : (p == end || *p != '.'))) return false;
    at = last ? p : p + 1;
    return true;
  };
  if (!field(m.device, false) || !field(m.inode, false) || !field(m.size, false) ||
      !field(m.mtime_ns, false) || !field(m.ctime_ns, true))
    return std::nullopt;
  return m;
}

// Paths may hold any bytes; the file keeps them as hexadecimal.
std::optional<std::string> unhex(std::string_view hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out(hex.size() / 2, '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned v = 0;
    const auto [p, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, v, 16);
    if (ec != std::errc() || p != hex.data() + 2 * i + 2) return std::nullopt;
    out[i] = static_cast<char>(v);
  }
  return out;
}

std::string clean_text(const FileMark& state_mark, const CleanMarks& clean) {
  std::vector<json::Value> files;
  for (const auto& [file, origin] : clean) {
    files.push_back(
        json::Value::array({json::Value(crypto::hex(file.native())),
                            json::Value(mark_text(origin.mark)), json::Value(origin.digest)}));
  }
  return json::to_string(json::Value::object(
      {{"files", json::Value::array(std::move(files))}, {"state", mark_text(state_mark)}}));
}

// The marks written beside the state file, when they were made against the
// state file as it is now. Anything odd about the file: none.
CleanMarks read_clean(const fs::path& archive, const FileMark& state_mark) {
  // Below the data folder, read in the folder held open as the state
  // file is: never through a link.
  const auto folder = files::folder_of(archive.parent_path(), archive / CLEAN_FILE);
  if (!folder) return {};
  auto bytes = folder->read(CLEAN_FILE, 16 << 20);
  if (!bytes) return {};
  auto value = json::parse(*bytes);
  if (!value || (*value)["state"].as_string() != mark_text(state_mark)) return {};
  CleanMarks out;
  for (const json::Value& entry : (*value)["files"].as_array()) {
    const auto path = unhex(entry[0].as_string().value_or("x"));
    const auto mark = mark_of_text(entry[1].as_string().value_or(""));
    const auto digest = entry[2].as_string();
    if (!path || !mark || !digest) return {};
    out.insert_or_assign(
        fs::path(*path),
        Origin{.file = fs::path(*path), .mark = *mark, .digest = std::string(*digest)});
  }
  return out;
}

// Writes the marks beside the state file when they changed; the caller
// holds the lock. A failure only costs the next start a full look.
void write_clean(Memo& m, const fs::path& archive) {
  if (!m.mark) return;
  std::string text = clean_text(*m.mark, m.clean);
  if (text == m.written) return;
  const auto folder = files::folder_of(archive.parent_path(), archive / CLEAN_FILE);
  if (folder && folder->write(CLEAN_FILE, text, files::Access::Private))
    m.written = std::move(text);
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

bool found_clean(const CleanMarks& clean, const Origin& origin) {
  const auto it = clean.find(origin.file);
  if (it == clean.end()) return false;
  if (it->second.mark == origin.mark) return true;
  return !origin.digest.empty() && it->second.digest == origin.digest;
}

std::string content_digest(std::string_view bytes) {
  return crypto::sha256_hex(bytes);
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
  const fs::path file = archive / STATE_FILE;
  Memo& m = memo();
  std::lock_guard lock(m.mu);
  if (stands_for(m, file)) return m.clean;
  const auto now = FileMark::of(file);
  return now ? read_clean(archive, *now) : CleanMarks{};
}

void keep_state(const fs::path& archive, State state, CleanMarks clean, RowMemos memos) {
  const fs::path file = archive / STATE_FILE;
  Memo& m = memo();
  std::lock_guard lock(m.mu);
  m.file = file;
  m.mark = FileMark::of(file);
  m.state = std::make_shared<State>(std::move(state));
  m.clean = std::move(clean);
  m.memos = std::move(memos);
  write_clean(m, archive);
}

RowMemos take_row_memos(const fs::path& archive) {
  Memo& m = memo();
  std::lock_guard lock(m.mu);
  RowMemos out;
  if (stands_for(m, archive / STATE_FILE)) out = std::move(m.memos);
  m.memos.clear();
  return out;
}

void forget_kept() {
  Memo& m = memo();
  std::lock_guard lock(m.mu);
  m.file.clear();
  m.mark.reset();
  m.state.reset();
  m.clean.clear();
  m.memos.clear();
  m.written.clear();
}

}  // namespace sightings

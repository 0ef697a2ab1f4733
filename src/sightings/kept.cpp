#include "sightings/kept.h"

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
  std::optional<files::Stamp> mark;  // of the file the state and marks stand for
  std::optional<uint64_t> hash;      // of its bytes, when the mark was unsettled
  std::shared_ptr<State> state;      // none once taken
  CleanMarks clean;
  RowMemos memos;
  std::string written;  // the clean file's text as last written
};

Memo& memo() {
  static Memo m;
  return m;
}

// Whether the memo stands for `file` as it is now; the caller holds the lock.
bool stands_for(Memo& m, const fs::path& file) {
  if (!m.mark || m.file != file) return false;
  const auto now = mark_of(file);
  if (!now || !files::still_same(*m.mark, m.hash, *now, file)) return false;
  m.mark = now;
  return true;
}

// ---- the clean marks beside the state file ----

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

std::string clean_text(const files::Stamp& state_mark, const CleanMarks& clean) {
  std::vector<json::Value> files;
  for (const auto& [file, origin] : clean) {
    files.push_back(json::Value::array(
        {json::Value(crypto::hex(file.native())),
         // An unsettled mark is kept as one no file has.
         json::Value((origin.mark.settled ? origin.mark : files::Stamp{}).text()),
         json::Value(origin.digest)}));
  }
  return json::to_string(json::Value::object(
      {{"files", json::Value::array(std::move(files))}, {"state", state_mark.text()}}));
}

// The marks written beside the state file, when they were made against the
// state file as it is now. Anything odd about the file: none.
CleanMarks read_clean(const fs::path& archive, const files::Stamp& state_mark) {
  // Below the data folder, read in the folder held open as the state
  // file is: never through a link.
  const auto folder = files::folder_of(archive.parent_path(), archive / CLEAN_FILE);
  if (!folder) return {};
  auto bytes = folder->read(CLEAN_FILE, 16 << 20);
  if (!bytes) return {};
  auto value = json::parse(*bytes);
  if (!value || (*value)["state"].as_string() != state_mark.text()) return {};
  CleanMarks out;
  for (const json::Value& entry : (*value)["files"].as_array()) {
    const auto path = unhex(entry[0].as_string().value_or("x"));
    const auto mark = files::Stamp::of_text(entry[1].as_string().value_or(""));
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

std::optional<files::Stamp> mark_of(const std::filesystem::path& file) {
  const auto st = files::stamp(file);
  if (!st) return std::nullopt;
  return *st;
}

bool found_clean(const CleanMarks& clean, const Origin& origin) {
  const auto it = clean.find(origin.file);
  if (it == clean.end()) return false;
  // A mark taken within the clock step of the file's last change cannot
  // tell a change in that step: then the digest decides.
  if (it->second.mark.settled && it->second.mark == origin.mark) return true;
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
  const auto now = mark_of(file);
  return now ? read_clean(archive, *now) : CleanMarks{};
}

void keep_state(const fs::path& archive, State state, CleanMarks clean, RowMemos memos) {
  const fs::path file = archive / STATE_FILE;
  Memo& m = memo();
  std::lock_guard lock(m.mu);
  m.file = file;
  m.mark = mark_of(file);
  m.hash = m.mark && !m.mark->settled ? files::content_hash_of(file) : std::nullopt;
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
  m.hash.reset();
  m.state.reset();
  m.clean.clear();
  m.memos.clear();
  m.written.clear();
}

}  // namespace sightings

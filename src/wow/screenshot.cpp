#include "wow/screenshot.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <system_error>

#include "json/json.h"
#include "rt/rt.h"
#include "text/text.h"
#include "wow/load.h"

namespace wow {

namespace {

struct Candidate {
  fs::path path;
  std::string_view mime;
  uint64_t mtime;
  uint64_t size;
};

std::optional<std::string_view> mime_of(const fs::path& name) {
  std::string ext = name.extension().string();
  if (ext.empty()) return std::nullopt;
  for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  return std::nullopt;
}

// The newest recognised entry by its own metadata (a link is not followed
// here); among equal times the one listed later.
std::optional<Candidate> newest(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  std::optional<Candidate> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    auto mime = mime_of(path.filename());
    if (!mime) continue;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    const uint64_t mtime = st.st_mtim.tv_sec > 0 ? static_cast<uint64_t>(st.st_mtim.tv_sec) : 0;
    if (!best || mtime >= best->mtime) {
      best = Candidate{path, *mime, mtime, static_cast<uint64_t>(st.st_size)};
    }
  }
  return best;
}

std::string system_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// The file's bytes when what the path leads to is a regular file of at most
// `limit` bytes; none otherwise. The size seen in the listing belongs to the
// link, not to what it points at (a link to /dev/zero or to a huge file), so
// the opened file is checked again and never read past the limit.
Result<std::optional<std::string>> read_limited(const fs::path& path, uint64_t limit) {
  // Non-blocking, so that a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err(system_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Err(system_text(errno));
  if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > limit) return std::nullopt;

  std::string out;
  out.reserve(static_cast<size_t>(st.st_size));
  std::array<char, 1 << 16> buf;
  // At most one byte beyond the limit: enough to tell a file that grew.
  while (out.size() <= limit) {
    const size_t want = std::min<uint64_t>(buf.size(), limit + 1 - out.size());
    const ssize_t n = ::read(fd, buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(system_text(errno));
    }
    if (n == 0) return out;
    out.append(buf.data(), static_cast<size_t>(n));
  }
  return std::nullopt;
}

std::string base64(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace

Result<std::optional<Screenshot>> latest_screenshot(const fs::path& client, uint64_t max_age_secs,
                                                    uint64_t now, uint64_t limit) {
  auto best = newest(client / "Screenshots");
  if (!best) return std::nullopt;
  if (best->size > limit) return std::nullopt;
  const uint64_t age = now > best->mtime ? now - best->mtime : 0;
  if (age > max_age_secs) return std::nullopt;
  auto bytes = TRY(read_limited(best->path, limit));
  if (!bytes) return std::nullopt;
  return Screenshot{.name = text::decode_lossy(best->path.filename().native()),
                    .taken_at = best->mtime,
                    .mime = std::string(best->mime),
                    .data = base64(*bytes)};
}

std::string to_json(const std::optional<Screenshot>& shot) {
  if (!shot) return "null";
  json::Writer w;
  w.begin_object();
  w.key("name").value(json::Value(shot->name));
  w.key("takenAt").value(json::Value(static_cast<int64_t>(shot->taken_at)));
  w.key("mime").value(json::Value(shot->mime));
  w.key("data").value(json::Value(shot->data));
  w.end_object();
  return w.take();
}

}  // namespace wow

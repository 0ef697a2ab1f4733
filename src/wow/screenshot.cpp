#include "wow/screenshot.h"

#include <openssl/evp.h>

#include <system_error>

#include "common/diag.h"
#include "common/saturate.h"
#include "files/files.h"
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
  const std::string ext = text::ascii_lower(name.extension().native());
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".png") return "image/png";
  return std::nullopt;
}

// The newest recognised entry by its own metadata (a link is not followed
// here); among equal times the one listed later, that is the greater name,
// so that the choice does not depend on the order of creation.
std::optional<Candidate> newest(const fs::path& dir) {
  std::optional<Candidate> best;
  for (const auto& e : files::entries(dir, files::Links::Own)) {
    auto mime = mime_of(e.path.filename());
    if (!mime) continue;
    const auto stamp = files::stamp(e.path, files::Links::Own);
    if (!stamp) continue;
    if (!best || stamp->seconds() >= best->mtime) {
      best = Candidate{e.path, *mime, stamp->seconds(), stamp->size};
    }
  }
  return best;
}

// The file's bytes when what the path leads to is a regular file of at most
// `limit` bytes; none otherwise. The size seen in the listing belongs to the
// link, not to what it points at (a link to /dev/zero or to a huge file), so
// the opened file is checked again and never read past the limit.
Result<std::optional<std::string>> read_limited(const fs::path& path, uint64_t limit) {
  auto bytes = files::read_all(path, limit);
  if (bytes) return std::move(*bytes);
  const std::error_code ec = bytes.error();
  if (ec == std::errc::file_too_large || ec == std::errc::is_a_directory ||
      ec == files::not_regular_file())
    return std::nullopt;
  diag::say("screenshot {}: {}", path.string(), ec.message());
  return Err(std::string(SCREENSHOT_UNREADABLE));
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
  w.key("takenAt").value(json::Value(sat::to_signed<int64_t>(shot->taken_at)));
  w.key("mime").value(json::Value(shot->mime));
  w.key("data").value(json::Value(shot->data));
  w.end_object();
  return w.take();
}

}  // namespace wow

#include "wow/detect.h"

#include <algorithm>

#include "common/saturate.h"
#include "json/json.h"
#include "rt/rt.h"
#include "text/text.h"
#include "wow/characters.h"
#include "wow/load.h"

namespace wow {

// ---- the protobuf walk ----

namespace battlenet_paths {

std::optional<uint64_t> varint(std::string_view bytes, size_t& pos) {
  uint64_t value = 0;
  for (int i = 0; i < 10; ++i) {
    if (pos >= bytes.size()) return std::nullopt;
    const auto b = static_cast<uint8_t>(bytes[pos++]);
    // The tenth byte holds bit 63 only; higher bits are dropped.
    value |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
    if ((b & 0x80) == 0) return value;
  }
  return std::nullopt;
}

namespace {

constexpr int MAX_NESTING = 8;

bool skip(std::string_view bytes, size_t& pos, uint64_t n) {
  if (n > bytes.size() - pos) return false;
  pos += n;
  return true;
}

}  // namespace

bool walk(std::string_view bytes, int depth, std::vector<std::string>& out) {
  size_t pos = 0;
  while (pos < bytes.size()) {
    auto key = varint(bytes, pos);
    if (!key) return false;
    switch (*key & 7) {
      case 0:
        if (!varint(bytes, pos)) return false;
        break;
      case 1:
        if (!skip(bytes, pos, 8)) return false;
        break;
      case 5:
        if (!skip(bytes, pos, 4)) return false;
        break;
      case 2: {
        auto len = varint(bytes, pos);
        // Compared with what is left, so that a huge length cannot wrap
        // the end position around.
        if (!len || *len > bytes.size() - pos) return false;
        const std::string_view field = bytes.substr(pos, *len);
        pos += *len;
        if (depth < MAX_NESTING) {
          std::vector<std::string> nested;
          if (walk(field, depth + 1, nested)) {
            std::move(nested.begin(), nested.end(), std::back_inserter(out));
          }
        }
        if (text::is_valid_utf8(field)) out.emplace_back(field);
        break;
      }
      default:  // groups (3, 4) and the unused wire types (6, 7)
        return false;
    }
  }
  return true;
}

}  // namespace battlenet_paths

// ---- candidates ----

namespace {

// An absolute path of this system or a Windows drive path ("C:\..." or
// "C:/...").
bool looks_absolute(std::string_view t) {
  if (t.starts_with('/')) return true;
  return t.size() >= 4 && text::is_ascii_letter(t[0]) && t[1] == ':' &&
         (t[2] == '\\' || t[2] == '/');
}

bool has_control(std::string_view t) {
  for (size_t pos = 0; pos < t.size();) {
    const char32_t c = text::next_char(t, pos);
    if (c < 32 || (c >= 127 && c < 160)) return true;
  }
  return false;
}

// The components a path comparison sees: repeated and trailing separators
// and inner "." components do not count.
std::vector<std::string_view> components(std::string_view p) {
  std::vector<std::string_view> out;
  if (p.starts_with('/')) out.emplace_back("/");
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find('/', start);
    if (end == std::string_view::npos) end = p.size();
    const std::string_view part = p.substr(start, end - start);
    const bool leading_dot = part == "." && out.empty();
    if (!part.empty() && (part != "." || leading_dot)) out.push_back(part);
    start = end + 1;
  }
  return out;
}

std::vector<fs::path> database_candidates(const fs::path& db) {
  std::vector<fs::path> out;
  // Only a regular file of at most the limit is read; a pipe in its place is
  // refused without waiting for a writer.
  auto bytes = files::read_all(db, PRODUCT_DB_LIMIT);
  if (!bytes) return out;
  std::vector<std::string> texts;
  battlenet_paths::walk(*bytes, 0, texts);  // a broken end keeps what came before it
  std::vector<std::vector<std::string_view>> seen;
  for (const auto& t : texts) {
    if (!looks_absolute(t) || has_control(t)) continue;
    auto parts = components(t);
    if (std::find(seen.begin(), seen.end(), parts) != seen.end()) continue;
    seen.push_back(std::move(parts));
    out.emplace_back(t);
  }
  return out;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// The folder without trailing separators, so that its own name is its last
// component ("/x/WTF/" is the folder WTF).
fs::path trimmed(const fs::path& p) {
  std::string s = p.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(std::move(s));
}

bool client_name(std::string_view name) {
  return name.size() >= 8 && text::is_valid_utf8(name) && name.starts_with("_forever") &&
         name.ends_with('_');
}

std::vector<std::string> account_names(const fs::path& client) {
  std::vector<std::string> out;
  for (const auto& e : files::entries(client / "WTF" / "Account")) {
    if (e.kind != files::Kind::Directory) continue;
    std::string name = text::decode_lossy(e.name);
    if (name != "SavedVariables") out.push_back(std::move(name));
  }
  // Repaired names may sort differently from the bytes they came from.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

DetectPlaces detect_places(const files::EnvLookup& env) {
  DetectPlaces places;
  // An empty HOME would make the candidate relative to the working folder.
  if (auto home = env("HOME"); home && !home->empty()) places.home = fs::path(*home);
  return places;
}

std::vector<std::string> detect(const DetectPlaces& places) {
  std::vector<fs::path> candidates = database_candidates(places.product_db);
  candidates.insert(candidates.end(), places.fixed.begin(), places.fixed.end());
  if (places.home) candidates.push_back(*places.home / WOW_FOLDER);

  std::vector<std::string> out;
  for (const auto& c : candidates) {
    auto client = normalize(c);
    if (!client) continue;
    std::string t = text::decode_lossy(client->native());
    if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(std::move(t));
  }
  return out;
}

std::optional<fs::path> normalize(const fs::path& folder) {
  const fs::path f = trimmed(folder);
  if (f.filename() == "WTF") {
    if (is_dir(f / "Account")) return f.parent_path();
    return std::nullopt;
  }
  if (is_dir(f / "WTF" / "Account")) return f;

  // In name order: which of several client folders is chosen must not
  // depend on the order they were created in.
  std::vector<fs::path> found;
  for (const auto& e : files::entries(f)) {
    if (client_name(e.name) && e.kind == files::Kind::Directory) found.push_back(e.path);
  }
  std::vector<fs::path> preferred = found;
  std::stable_partition(preferred.begin(), preferred.end(),
                        [](const fs::path& p) { return p.filename() == "_forever_"; });
  for (const auto& p : preferred) {
    if (is_dir(p / "WTF")) return p;
  }
  if (!found.empty()) return found.front();
  return std::nullopt;
}

bool is_client(const fs::path& folder) {
  const fs::path f = trimmed(folder);
  return is_dir(f / "WTF" / "Account") || client_name(f.filename().native());
}

bool is_existing_client(const fs::path& folder) {
  return is_dir(folder) && is_client(folder);
}

// ---- inspecting a folder ----

Result<FolderInfo> inspect(LoadCache& cache, const fs::path& folder) {
  auto client = normalize(folder);
  if (!client) return Err(std::string(NOT_A_CLIENT));
  FolderInfo info;
  info.path = text::decode_lossy(client->native());
  info.accounts = account_names(*client);
  info.saved_files = saved_files_named(*client, TRACKER_FILE).size();
  // Only looking at a folder must not touch the chosen folder's archive.
  info.characters = characters(cache, info.path, Archive::Skip).characters.size();
  info.addon = addons::info(*client, "Talvon");
  return info;
}

std::string to_json(const FolderInfo& info) {
  json::Writer w;
  w.begin_object();
  w.key("path").value(json::Value(info.path));
  w.key("accounts").begin_array();
  for (const auto& a : info.accounts) w.value(json::Value(a));
  w.end_array();
  w.key("savedFiles").value(json::Value(sat::to_signed<int64_t>(info.saved_files)));
  w.key("characters").value(json::Value(sat::to_signed<int64_t>(info.characters)));
  w.key("addon");
  addons::write(w, info.addon);
  w.end_object();
  return w.take();
}

}  // namespace wow

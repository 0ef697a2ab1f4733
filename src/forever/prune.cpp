#include "forever/prune.h"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "archive/archive.h"
#include "common/diag.h"
#include "files/files.h"
#include "forever/identity.h"
#include "forever/records.h"
#include "json/edit.h"
#include "text/text.h"
#include "wow/wow.h"

namespace forever {

namespace {

// Removes one directory entry itself: a link goes, not what it leads to; a
// folder is not removed this way and is reported at every refresh.
void remove_entry(const fs::path& path) {
  if (::unlink(path.c_str()) == 0) return;
  const std::error_code error(errno, std::generic_category());
  diag::say("forever prune {}: {}", path.string(), error.message());
}

// A kept guild file loses the details that expired; it is rewritten only
// when it lost any.
bool keep_guild_file(const fs::path& path, uint64_t now) {
  auto file = read_guild_file(path);
  if (!file || expired(file->fetched_at, now)) return false;
  const size_t dropped = std::erase_if(
      file->details, [now](const auto& entry) { return expired(entry.second.fetched_at, now); });
  if (dropped > 0) write(path, *file);
  return true;
}

bool keep_character_file(const fs::path& path, uint64_t now) {
  const auto details = read_character_file(path);
  return details && !expired(details->fetched_at, now);
}

// Whether an entry of a region folder stays.
bool keeps(const files::DirEntry& entry, uint64_t now) {
  // Nothing here makes links; whatever one leads to is not ours to read.
  if (entry.kind == files::Kind::Link) return false;
  const std::string_view name = entry.name;
  if (name.empty() || !text::is_valid_utf8(name)) return false;
  if (name.starts_with("guild-") && name.ends_with(".json")) {
    return keep_guild_file(entry.path, now);
  }
  if (name.size() >= 10 && name.starts_with("character-") && name.ends_with(".json")) {
    return keep_character_file(entry.path, now);
  }
  return false;
}

void prune_region(const fs::path& folder, uint64_t now) {
  for (const files::DirEntry& entry : files::entries(folder, files::Links::Own)) {
    if (!keeps(entry, now)) remove_entry(entry.path);
  }
}

}  // namespace

bool foreign(const fs::path& top, const fs::path& path, std::string_view area) {
  const auto linked = files::linked_step(top, path);
  if (!linked) return false;
  diag::say("{} {}: a link, left alone", area, linked->string());
  return true;
}

void prune(const fs::path& roster, uint64_t now) {
  const fs::path top = data_of_roster(roster);
  if (foreign(top, roster, "forever prune")) return;
  const fs::path list = roster / ACCOUNT_CHARACTERS_FILE;
  std::error_code ec;
  const auto type = fs::symlink_status(list, ec).type();
  if (type == fs::file_type::symlink) {
    (void)foreign(top, list, "forever prune");
  } else if (type != fs::file_type::not_found && !ec && !unexpired_list(roster, now)) {
    remove_entry(list);
  }

  // Only real folders are region folders: a linked folder may lead out of
  // the data folder, and everything unknown in a region folder is deleted.
  for (const files::DirEntry& entry : files::entries(roster, files::Links::Own)) {
    if (entry.kind == files::Kind::Directory) {
      prune_region(entry.path, now);
    } else if (entry.kind == files::Kind::Link && fs::is_directory(entry.path, ec)) {
      (void)foreign(top, entry.path, "forever prune");
    }
  }
}

// ---- the trim ----

namespace {

constexpr std::array<std::string_view, 2> BULK = {"markets", "auctionScan"};

fs::path trimmed_path(const fs::path& archive) {
  return archive / std::string(TRIMMED_FILE);
}

// Writes the trimmed snapshot in place of the old one; nothing is written
// when it cannot be serialised or compressed.
bool rewrite(const fs::path& path, const json::Value& snapshot) {
  std::string text;
  try {
    text = json::to_string(snapshot);
  } catch (const std::exception& e) {
    diag::say("archive trim {}: {}", path.string(), e.what());
    return false;
  }
  const auto gz = archive::gzip(text);
  if (!gz) {
    diag::say("archive trim {}: {}", path.string(), gz.error().message());
    return false;
  }
  if (auto w = files::write_atomic(path, *gz, files::Access::Private); !w) {
    diag::say("archive trim {}: {}", path.string(), w.error().message());
    return false;
  }
  return true;
}

}  // namespace

Trimmed read_trimmed(const fs::path& archive) {
  const auto bytes = files::read_all(trimmed_path(archive));
  if (!bytes) return {};
  const auto value = json::parse(*bytes);  // a repeated account: the later wins
  if (!value || !value->is_object()) return {};
  Trimmed out;
  for (const json::Member& m : value->as_object()) {
    if (!m.value().is_array()) return {};
    auto& days = out[std::string(m.key())];
    for (const json::Value& day : m.value().as_array()) {
      const auto text = day.as_string();
      if (!text) return {};
      days.emplace(*text);
    }
  }
  return out;
}

std::string to_json(const Trimmed& trimmed) {
  json::Writer w;
  w.begin_object();
  for (const auto& [account, days] : trimmed) {
    w.key(account).begin_array();
    for (const std::string& day : days) w.value(json::Value(day));
    w.end_array();
  }
  w.end_object();
  return w.take();
}

std::optional<json::Value> trimmed_snapshot(const json::Value& snapshot) {
  const json::Value& db = snapshot["talvonDB"];
  if (!db.is_object()) return std::nullopt;
  auto lighter = json::without(db, BULK);
  if (!lighter) return std::nullopt;
  return json::with_member(snapshot, "talvonDB", std::move(*lighter));
}

void trim(const fs::path& archive, uint64_t now) {
  // Snapshots are rewritten in place and the record replaced: neither may
  // happen through a link, nor may a linked folder's files be read as ours.
  const fs::path top = data_of_archive(archive);
  if (foreign(top, archive / "addon", "archive trim") ||
      foreign(top, trimmed_path(archive), "archive trim"))
    return;
  Trimmed record = read_trimmed(archive);
  const std::string cutoff =
      archive::day(static_cast<int64_t>(now >= TRIM_AFTER_SECS ? now - TRIM_AFTER_SECS : 0));
  bool recorded = false;
  for (const archive::Entry& account : archive::accounts(archive / "addon")) {
    if (foreign(top, account.path, "archive trim")) continue;
    for (const archive::Entry& day : archive::days(account.path)) {
      // Days come in order: every later one is newer still.
      if (!(day.name < cutoff)) break;
      if (foreign(top, day.path, "archive trim")) continue;
      if (auto it = record.find(account.name); it != record.end() && it->second.contains(day.name))
        continue;
      const auto snapshot = archive::read_gz(day.path);
      if (!snapshot) {
        // Not recorded: tried again at the next refresh.
        diag::say("archive trim {}: unreadable", day.path.string());
        continue;
      }
      if (auto lighter = trimmed_snapshot(*snapshot); lighter && !rewrite(day.path, *lighter)) {
        continue;
      }
      record[account.name].insert(day.name);
      recorded = true;
    }
  }
  if (!recorded) return;
  const fs::path path = trimmed_path(archive);
  if (auto w = files::write_atomic(path, to_json(record), files::Access::Private); !w) {
    diag::say("archive trim {}: {}", path.string(), w.error().message());
  }
}

void prune_and_trim(const fs::path& roster, const fs::path& archive) {
  prune(roster, wow::now());
  trim(archive, wow::now());
}

}  // namespace forever

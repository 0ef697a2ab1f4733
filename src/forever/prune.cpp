#include "forever/prune.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <string_view>
#include <system_error>

#include "archive/archive.h"
#include "common/diag.h"
#include "files/held.h"
#include "forever/identity.h"
#include "forever/records.h"
#include "json/edit.h"
#include "text/text.h"
#include "wow/wow.h"

namespace forever {

namespace {

// Removes one entry of a held folder itself: a link goes, not what it leads
// to; a folder is not removed this way and is reported at every refresh.
void remove_entry(const files::Held& folder, std::string_view name) {
  if (auto removed = folder.remove(name); !removed)
    diag::say("forever prune {}: {}", (folder / name).string(), removed.error().message());
}

// A kept guild file loses the details that expired; it is rewritten only
// when it lost any.
bool keep_guild_file(const files::Held& region, std::string_view name, uint64_t now) {
  auto file = read_guild_file(region, name);
  if (!file || expired(file->fetched_at, now)) return false;
  const size_t dropped = std::erase_if(
      file->details, [now](const auto& entry) { return expired(entry.second.fetched_at, now); });
  if (dropped > 0) write(region, name, *file);
  return true;
}

bool keep_character_file(const files::Held& region, std::string_view name, uint64_t now) {
  const auto details = read_character_file(region, name);
  return details && !expired(details->fetched_at, now);
}

// Whether an entry of a region folder stays.
bool keeps(const files::Held& region, const files::DirEntry& entry, uint64_t now) {
  // Nothing here makes links; whatever one leads to is not ours to read.
  if (entry.kind == files::Kind::Link) return false;
  const std::string_view name = entry.name;
  if (name.empty() || !text::is_valid_utf8(name)) return false;
  if (name.starts_with("guild-") && name.ends_with(".json")) {
    return keep_guild_file(region, name, now);
  }
  if (name.size() >= 10 && name.starts_with("character-") && name.ends_with(".json")) {
    return keep_character_file(region, name, now);
  }
  return false;
}

void prune_region(const files::Held& region, uint64_t now) {
  for (const files::DirEntry& entry : region.entries()) {
    if (!keeps(region, entry, now)) remove_entry(region, entry.name);
  }
}

void say_link(const fs::path& link, std::string_view area) {
  diag::say("{} {}: a link, left alone", area, link.string());
}

}  // namespace

void prune(const fs::path& roster, uint64_t now) {
  constexpr std::string_view AREA = "forever prune";
  const auto held = files::hold(data_of_roster(roster), roster, AREA);
  if (!held) return;
  if (const auto list = held->stat(ACCOUNT_CHARACTERS_FILE)) {
    if (S_ISLNK(list->st_mode)) {
      say_link(*held / ACCOUNT_CHARACTERS_FILE, AREA);
    } else if (!unexpired_list(*held, now)) {
      remove_entry(*held, ACCOUNT_CHARACTERS_FILE);
    }
  }

  // Only real folders are region folders: a linked folder may lead out of
  // the data folder, and everything unknown in a region folder is deleted.
  std::error_code ec;
  for (const files::DirEntry& entry : held->entries()) {
    if (entry.kind == files::Kind::Directory) {
      const auto region = held->down(entry.name);
      if (region) {
        prune_region(*region, now);
      } else {
        files::say_stop(region.error(), AREA);
      }
    } else if (entry.kind == files::Kind::Link && fs::is_directory(entry.path, ec)) {
      say_link(entry.path, AREA);
    }
  }
}

// ---- the trim ----

namespace {

constexpr std::array<std::string_view, 2> BULK = {"markets", "auctionScan"};

// Writes the trimmed snapshot in place of the old one; nothing is written
// when it cannot be serialised or compressed.
bool rewrite(const files::Held& folder, std::string_view name, const json::Value& snapshot) {
  const fs::path path = folder / name;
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
  if (auto w = folder.write(name, *gz, files::Access::Private); !w) {
    diag::say("archive trim {}: {}", path.string(), w.error().message());
    return false;
  }
  return true;
}

}  // namespace

Trimmed read_trimmed(const files::Held& archive) {
  const auto bytes = archive.read(TRIMMED_FILE);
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
  // Each is read and written in the folder held open, whatever is renamed
  // meanwhile.
  constexpr std::string_view AREA = "archive trim";
  const auto held = files::hold(data_of_archive(archive), archive, AREA);
  if (!held) return;
  if (const auto st = held->stat(TRIMMED_FILE); st && S_ISLNK(st->st_mode)) {
    say_link(*held / TRIMMED_FILE, AREA);
    return;
  }
  const auto addon = held->down("addon");
  if (!addon) {
    files::say_stop(addon.error(), AREA);
    return;
  }
  Trimmed record = read_trimmed(*held);
  const std::string cutoff =
      archive::day(static_cast<int64_t>(now >= TRIM_AFTER_SECS ? now - TRIM_AFTER_SECS : 0));
  bool recorded = false;
  for (const archive::Entry& account : archive::accounts(*addon)) {
    const auto folder = addon->down(account.name);
    if (!folder) {
      files::say_stop(folder.error(), AREA);
      continue;
    }
    for (const archive::Entry& day : archive::days(*folder)) {
      // Only dates are days: a file named otherwise is not ours to rewrite.
      if (!archive::is_date(day.name)) continue;
      // Days come in order: every later one is newer still.
      if (!(day.name < cutoff)) break;
      const std::string file = day.path.filename().native();
      if (day.link) {
        say_link(day.path, AREA);
        continue;
      }
      if (auto it = record.find(account.name); it != record.end() && it->second.contains(day.name))
        continue;
      const auto snapshot = archive::read_gz(*folder, file);
      if (!snapshot) {
        // Not recorded: tried again at the next refresh.
        diag::say("archive trim {}: unreadable", day.path.string());
        continue;
      }
      if (auto lighter = trimmed_snapshot(*snapshot);
          lighter && !rewrite(*folder, file, *lighter)) {
        continue;
      }
      record[account.name].insert(day.name);
      recorded = true;
    }
  }
  if (!recorded) return;
  if (auto w = held->write(TRIMMED_FILE, to_json(record), files::Access::Private); !w) {
    diag::say("archive trim {}: {}", (*held / TRIMMED_FILE).string(), w.error().message());
  }
}

void prune_and_trim(const fs::path& roster, const fs::path& archive) {
  prune(roster, wow::now());
  trim(archive, wow::now());
}

}  // namespace forever

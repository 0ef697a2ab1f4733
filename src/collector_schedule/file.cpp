// The schedule file: its name, its text, the strict reader and opening it.
#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>

#include "collector_schedule/collector_schedule.h"
#include "common/diag.h"
#include "crypto/crypto.h"
#include "files/held.h"

namespace collector_schedule {

namespace {

// Looks up `key` and requires a signed integer from 0, so the cast to unsigned cannot change the
// value. A missing key and a wrong value give different details, both naming the key.
Checked<uint64_t> whole(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v) return Bad(fmt::format("no {}", key));
  const auto n = v->as_int();
  if (!n || *n < 0) return Bad(fmt::format("{}: expected a whole number from 0", key));
  return static_cast<uint64_t>(*n);
}

bool valid_hours(uint64_t hours) {
  return hours == 12 || hours == 24;
}

}  // namespace

uint64_t hash(std::string_view owner, std::string_view folder) {
  std::string material;
  material.reserve(owner.size() + 1 + folder.size());
  // The NUL keeps the two parts apart: without it, owner "ab" with folder "c" would hash the same
  // as "a" with "bc".
  material.append(owner).push_back('\0');
  material.append(folder);
  const crypto::Digest d = crypto::sha256(material);
  uint64_t h = 0;
  // Each step shifts the earlier bytes up by eight bits, so d[0] ends in the top byte and d[7] in
  // the lowest.
  for (size_t i = 0; i < 8; ++i) h = (h << 8) | d[i];
  return h;
}

fs::path path(const fs::path& archive, uint64_t h) {
  // Zero padding keeps the name's length fixed: a hash of 0x2a gives fourteen zeros, then "2a".
  return archive / fmt::format("collector-schedule-{:016x}.json", h);
}

std::string to_json(const Schedule& s) {
  json::Writer w;
  w.begin_object();
  w.key("hours").value(json::Value(static_cast<int64_t>(s.hours)));
  w.key("last_success").value(json::Value(static_cast<int64_t>(s.last_success)));
  w.key("due").value(json::Value(static_cast<int64_t>(s.due)));
  w.key("cabinet_retry");
  if (s.cabinet_retry) {
    w.value(json::Value(static_cast<int64_t>(*s.cabinet_retry)));
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

Checked<Schedule> read(std::string_view text) {
  const auto v = json::parse(text, {.reject_duplicate_keys = true});
  if (!v) return Bad(v.error().text);
  if (!v->is_object()) return Bad("expected an object");
  Schedule s;
  s.hours = TRY(whole(*v, "hours"));
  s.last_success = TRY(whole(*v, "last_success"));
  s.due = TRY(whole(*v, "due"));
  // Missing and null both leave the retry unset. A value that is present but negative or not an
  // integer fails the whole read.
  if (const json::Value* retry = v->find("cabinet_retry"); retry && !retry->is_null())
    s.cabinet_retry = TRY(whole(*v, "cabinet_retry"));
  return s;
}

namespace {

// The archive folder that holds a schedule file, held from the data folder
// above it down: the file is read and written in it, never through a link.
std::expected<files::Held, std::error_code> schedule_folder(const fs::path& file,
                                                            files::Make make = files::Make::No) {
  // Two levels up from the file: for "data/archive/x.json" the starting folder is "data".
  return files::folder_of(file.parent_path().parent_path(), file, make);
}

std::string name_of(const fs::path& file) {
  return file.filename().native();
}

}  // namespace

Checked<void> Schedule::save(const fs::path& file) const {
  const auto folder = schedule_folder(file, files::Make::Yes);
  // A folder that could not be opened passes its error on, so both kinds of failure get the same
  // message below, with the path.
  const auto r = folder ? folder->write(name_of(file), to_json(*this), files::Access::Private)
                        : std::unexpected(folder.error());
  if (!r) return Bad(fmt::format("{}: {}", file.string(), r.error().message()));
  return {};
}

Opened open(const fs::path& file, uint64_t now, uint64_t h) {
  const auto folder = schedule_folder(file);
  auto bytes = folder ? folder->read(name_of(file)) : std::unexpected(folder.error());
  if (!bytes) {
    // A missing file is normal for a new schedule, so only other errors are reported.
    if (bytes.error() != std::errc::no_such_file_or_directory)
      diag::say("Collector schedule: {}: {}", file.string(), bytes.error().message());
    return {.schedule = fresh(now, h), .changed = true};
  }
  auto s = read(*bytes);
  if (!s) {
    diag::say("Collector schedule: {}: {}", file.string(), s.error());
    return {.schedule = fresh(now, h), .changed = true};
  }
  if (!valid_hours(s->hours)) {
    s->hours = DEFAULT_HOURS;
    // Although no pass ran, a nonzero time here lets `apply_policy` move `due` if the period later
    // changes. The cabinet retry time is kept.
    s->last_success = now;
    s->due = next_slot(now, DEFAULT_HOURS, h);
    return {.schedule = *s, .changed = true};
  }
  return {.schedule = *s, .changed = false};
}

namespace {

// False also when the parent folder cannot be opened or the stat fails: those cases take the
// ordinary file route, which reports its own errors.
bool folder_at(const fs::path& file) {
  const auto folder = schedule_folder(file);
  if (!folder) return false;
  const auto st = folder->stat(name_of(file));
  return st && S_ISDIR(st->st_mode);
}

}  // namespace

Opened Kept::open(const fs::path& file, uint64_t now, uint64_t h) {
  if (!folder_at(file)) {
    // The folder went away: what memory held is written to the file.
    if (memory_ && file_ == file) {
      // Copied first, because the reset destroys the held value. `changed` then tells the caller
      // to save it.
      const Schedule held = *memory_;
      memory_.reset();
      return {.schedule = held, .changed = true};
    }
    return collector_schedule::open(file, now, h);
  }
  if (memory_ && file_ == file) return {.schedule = *memory_, .changed = false};
  diag::say("Collector schedule: {}: a folder stands there; the schedule is kept in memory",
            file.string());
  // There is room for one file only: a second blocked file replaces the first one's schedule.
  file_ = file;
  memory_ = fresh(now, h);
  return {.schedule = *memory_, .changed = false};
}

Checked<void> Kept::save(const Schedule& s, const fs::path& file) {
  // Checked again at each save, since the folder may have gone since `open`; the schedule then
  // goes to the file.
  if (memory_ && file_ == file && folder_at(file)) {
    memory_ = s;
    return {};
  }
  return s.save(file);
}

}  // namespace collector_schedule

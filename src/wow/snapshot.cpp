#include "wow/snapshot.h"

#include <sys/stat.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "archive/archive.h"
#include "common/clock.h"
#include "common/diag.h"
#include "common/saturate.h"
#include "files/held.h"
#include "rt/rt.h"

namespace wow::snapshot {

namespace {

// A day file as its metadata tells it.
std::optional<files::Stamp> disk_stamp(const files::Held& folder, std::string_view name) {
  const auto st = folder.stat(name);
  if (!st || !S_ISREG(st->st_mode)) return std::nullopt;
  return files::Stamp::taken(*st);
}

struct Job {
  std::string account;
  json::Ptr value;
  uint64_t now = 0;
};

// One account folder of the archive.
struct Folder {
  // Held for the whole step, so that two steps never race on the day file.
  std::mutex step;
  // The talvonDB of the latest day file as last written or read, and that
  // file's metadata then: while the file is unchanged on disk the next step
  // compares in memory instead of inflating it again.
  struct Known {
    fs::path file;
    files::Stamp stamp;
    json::Ptr talvon;
  };
  std::optional<Known> known;  // under `step`
  // The day file this process wrote last (under `step`).
  std::optional<fs::path> written;

  // Under the registry's lock.
  std::optional<Job> waiting;
  bool running = false;
  uint64_t last_turn = 0;  // the newest turn handed in
};

struct Registry {
  std::mutex mu;
  std::condition_variable idle;
  size_t busy = 0;  // folders with a background step waiting or running
  std::map<fs::path, std::shared_ptr<Folder>> folders;

  std::shared_ptr<Folder> folder(const fs::path& dir) {
    std::lock_guard lock(mu);
    auto& f = folders[dir];
    if (!f) f = std::make_shared<Folder>();
    return f;
  }
};

// Lives until the process ends: background steps may still run at exit.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

std::string snapshot_json(const std::string& account, uint64_t now, const json::Value& talvon) {
  // Keys in byte order: account, savedAt, talvonDB.
  std::string out = "{\"account\":";
  json::write(out, json::Value(account));
  out += ",\"savedAt\":";
  json::write(out, json::Value(sat::to_signed<int64_t>(now)));
  out += ",\"talvonDB\":";
  json::write(out, talvon);
  out += '}';
  return out;
}

// The account folder `dir` below the data folder, whose archive folder
// `root` is <data>/archive/addon: held open from the data folder down, never
// through a link, and made when missing.
std::optional<files::Held> hold_folder(const fs::path& root, const fs::path& dir,
                                       const std::string& account) {
  auto held = files::Held::open(root.parent_path().parent_path(), dir, files::Make::Yes);
  if (held) return std::move(*held);
  if (held.error().link()) {
    diag::say("archive {}: {}: a link, left alone", account, held.error().at.string());
  } else {
    diag::say("archive {}: {}", account, held.error().error.message());
  }
  return std::nullopt;
}

void step(Folder& f, const fs::path& root, const fs::path& dir, const std::string& account,
          const json::Ptr& value, uint64_t now) {
  std::lock_guard lock(f.step);
  const auto folder = hold_folder(root, dir, account);
  if (!folder) return;
  auto days = archive::days(*folder);
  // A day file later than today was written under a clock that ran ahead:
  // the data is compared with the latest day that has begun, so that today
  // gets its file.
  const std::string today = archive::day(sat::to_signed<int64_t>(now));
  const bool later_days = std::erase_if(days, [&](const archive::Entry& d) {
                            return !stored::day_trusted(d.name, today);
                          }) > 0;
  if (!days.empty()) {
    const fs::path& latest = days.back().path;
    const std::string latest_name = latest.filename().native();
    const auto stamp = disk_stamp(*folder, latest_name);
    json::Ptr previous;
    // Only a settled stamp vouches for what was kept under it: a file
    // changed again within the clock step keeps its change time.
    if (stamp && f.known && f.known->file == latest && f.known->stamp.settled &&
        f.known->stamp == *stamp) {
      previous = f.known->talvon;
    } else if (auto snap = archive::read_gz(*folder, latest_name); snap && snap->is_object()) {
      if (const json::Value* db = snap->find("talvonDB"))
        previous = std::make_shared<const json::Value>(*db);
    }
    if (previous && (previous == value || *previous == *value)) {
      // Unchanged since the last snapshot. Keep the new tree as the known
      // one: it is the one the load cache holds, so nothing extra stays.
      if (stamp) f.known = Folder::Known{latest, *stamp, value};
      return;
    }
  }

  auto packed = archive::gzip(snapshot_json(account, now, *value));
  if (!packed) {
    diag::say("archive {}: {}", account, packed.error().message());
    return;
  }
  const std::string target_name = today + ".json.gz";
  const fs::path target = dir / target_name;
  // With a later day's file there, either the clock ran ahead before or it
  // has been set back since, and which one cannot be told. Today's file is
  // written, but one already there that this process did not write is that
  // day's real snapshot: it is never replaced by today's data.
  if (later_days && f.written != target && folder->stat(target_name)) {
    diag::say("archive {}: {} kept: a later day's file shows the clock was set back", account,
              target_name);
    return;
  }
  if (auto w = folder->write(target_name, *packed, files::Access::Private); !w) {
    diag::say("archive {}: {}", account, w.error().message());
    return;
  }
  f.written = target;
  if (const auto stamp = disk_stamp(*folder, target_name)) {
    f.known = Folder::Known{target, *stamp, value};
  } else {
    f.known.reset();
  }
}

void drain(const std::shared_ptr<Folder>& f, const fs::path& root, const fs::path& dir) {
  Registry& r = registry();
  for (;;) {
    Job job;
    {
      std::lock_guard lock(r.mu);
      if (!f->waiting) {
        f->running = false;
        --r.busy;
        r.idle.notify_all();
        return;
      }
      job = std::move(*f->waiting);
      f->waiting.reset();
    }
    rt::guarded("archive", [&] { step(*f, root, dir, job.account, job.value, job.now); });
  }
}

}  // namespace

void submit(const fs::path& root, std::string account, json::Ptr value, uint64_t now,
            uint64_t turn) {
  const fs::path dir = archive::account_folder(root, account);
  Registry& r = registry();
  auto f = r.folder(dir);
  {
    std::lock_guard lock(r.mu);
    // Handed in after a newer version: that one is, or was, written instead,
    // and this one must not replace it.
    if (turn < f->last_turn) return;
    f->last_turn = turn;
    // A step still waiting is replaced: only the newest data matters.
    f->waiting = Job{std::move(account), std::move(value), now};
    if (f->running) return;
    f->running = true;
    ++r.busy;
  }
  try {
    rt::spawn("archive", [f, root, dir] { drain(f, root, dir); });
  } catch (const std::exception&) {
    // No thread to spare: do the work here rather than lose it.
    drain(f, root, dir);
  }
}

bool settle(std::chrono::milliseconds timeout) {
  Registry& r = registry();
  std::unique_lock lock(r.mu);
  return r.idle.wait_for(lock, timeout, [&] { return r.busy == 0; });
}

}  // namespace wow::snapshot

#include "wow/watch.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <mutex>

#include "addons/addons.h"
#include "common/fd.h"
#include "files/files.h"
#include "rt/rt.h"
#include "shell/events.h"
#include "shell/state.h"
#include "text/text.h"
#include "wow/load.h"

namespace wow {

namespace {

// The maker's saved files, in the order they are fed to the hash.
constexpr std::array<std::string_view, 3> kSavedFiles = {"Talvon.lua", "WowQuillory.lua",
                                                         "QuillorySearch.lua"};

// A 64-bit hash that starts from the same state in every run. Fields are fed
// with their lengths so that two different sequences never read alike.
// The values are compared only within one run, never stored.
class Hasher {
 public:
  void bytes(std::string_view s) {
    number(s.size());
    for (unsigned char c : s) mix_byte(c);
  }
  void number(uint64_t v) {
    for (int i = 0; i < 8; ++i) mix_byte(static_cast<unsigned char>(v >> (8 * i)));
  }
  // FNV-1a, finished with a strong avalanche so nearby inputs spread.
  uint64_t value() const {
    uint64_t z = h_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }

 private:
  void mix_byte(unsigned char c) {
    h_ ^= c;
    h_ *= 0x100000001B3ull;
  }
  uint64_t h_ = 0xCBF29CE484222325ull;
};

// The file's whole stamp: a rewrite in place with its time put back still
// changes its change time.
void feed(Hasher& h, const files::Stamp& st) {
  h.number(st.device);
  h.number(st.inode);
  h.number(st.size);
  h.number(static_cast<uint64_t>(st.sec));
  h.number(static_cast<uint64_t>(st.nsec));
  h.number(static_cast<uint64_t>(st.ctime_sec));
  h.number(static_cast<uint64_t>(st.ctime_nsec));
}

// The .toc entries of one addon folder, of any kind, by name.
std::vector<fs::path> toc_entries(const fs::path& dir, std::string_view folder) {
  std::vector<fs::path> out;
  for (const auto& e : files::entries(dir, files::Links::Own)) {
    if (text::is_valid_utf8(e.name) && e.name.starts_with(folder) && e.name.ends_with(".toc"))
      out.push_back(e.path);
  }
  return out;
}

}  // namespace

Fingerprint fingerprint(const fs::path& client) {
  Fingerprint print;
  Hasher saved;
  for (std::string_view name : kSavedFiles) {
    for (const SavedFile& file : saved_files_named(client, name)) {
      const auto st = files::stamp(file.path);
      if (!st) continue;  // gone since the listing: adds nothing
      saved.bytes(file.path.native());
      feed(saved, *st);
      print.settled = print.settled && st->settled;
      print.newest = std::max(print.newest.value_or(0), st->seconds());
    }
  }
  Hasher addons;
  // Not in the middle of an install's swap: it would look like two changes.
  const UniqueFd held = addons::read_lock(client);
  for (const auto& addon : addons::KNOWN_ADDONS) {
    for (const fs::path& toc :
         toc_entries(addons::addons_dir(client) / addon.folder, addon.folder)) {
      // An entry whose metadata cannot be read still counts by its path.
      addons.bytes(toc.native());
      if (const auto st = files::stamp(toc)) {
        feed(addons, *st);
        print.settled = print.settled && st->settled;
      }
    }
  }
  print.saved = saved.value();
  print.addons = addons.value();
  return print;
}

Change decide(const std::optional<Check>& previous, const Check& current) {
  Change c;
  if (!previous) return c;  // the baseline
  const bool saved = previous->print.saved != current.print.saved;
  const bool addons = previous->print.addons != current.print.addons;
  const bool newest = previous->print.newest != current.print.newest;
  c.data = saved || addons || newest || previous->folder != current.folder;
  if (!c.data) return c;
  // A new or cleared folder is not a game save.
  c.saved = previous->folder && current.folder && *previous->folder == *current.folder && saved;
  c.addons = addons;
  return c;
}

Check check_now(const shell::AppState& settings) {
  Check check;
  check.folder = settings.game_folder();
  if (check.folder) check.print = fingerprint(*check.folder);
  return check;
}

void announce(const Announcing& shell, const Change& change, uint64_t now) {
  if (!change.data) return;
  shell.events.emit(shell::events::WOW_DATA_CHANGED);
  const auto& kick = shell.kick;
  // Each flag is set before its signal, so a woken worker finds its reason.
  if (change.saved && kick) kick->game_saved(now);
  if (change.addons) {
    shell.events.emit(shell::events::ADDONS_CHANGED);
    if (kick) kick->setup_changed();
  }
}

void watch_saved_data(const Watching& shell) {
  watch_saved_data(shell, WATCH_INTERVAL, std::stop_token());
}

void watch_saved_data(const Watching& shell, std::chrono::milliseconds interval,
                      std::stop_token stop) {
  std::optional<Check> previous;
  std::mutex mu;
  std::condition_variable_any cv;
  while (!stop.stop_requested()) {
    // A failed check is reported and the next one runs as usual.
    rt::guarded("watcher", [&] {
      Check current = check_now(*shell.settings);
      // A change within the clock step of this check would leave its
      // stamps as they are: the next check decides, against the last
      // settled one.
      if (!current.print.settled) return;
      announce(shell, decide(previous, current), now());
      previous = std::move(current);
    });
    std::unique_lock lock(mu);
    cv.wait_for(lock, stop, interval, [] { return false; });
  }
}

}  // namespace wow

#pragma once
// The collector schedule of one signed-in account and game folder: when the
// next upload pass is due and when a trophy cabinet upload is tried again.
// Upload slots lie every 12 or 24 hours at an offset taken from a hash of
// the account and the folder, so that users upload at different times of
// the day. A slot missed by more than 300 seconds (the computer slept) is
// caught up at once, plus a per-user offset below 300 seconds.
//
// The schedule math is a set of pure functions over a Schedule and the time
// the caller passes in; the worker that drives them owns the clocks.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "json/json.h"

namespace collector_schedule {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The upload period a new or repaired schedule gets, in hours; 12 and 24
// are the only valid periods.
inline constexpr uint64_t DEFAULT_HOURS = 12;
// A time this many seconds past counts as missed.
inline constexpr uint64_t MISSED_AFTER = 300;
// When a pass that does not finish is tried again, in seconds.
inline constexpr uint64_t NEXT_ATTEMPT = 300;
// The worker's wait after a cycle that could not read or save its schedule,
// and while signed out, sharing is off or no game folder is chosen.
inline constexpr uint64_t RETRY_WAIT = 300;
inline constexpr uint64_t IDLE_WAIT = 43'200;
// The backoff after failed passes: from 300 seconds, doubling, capped by how
// the pass ended.
inline constexpr std::chrono::milliseconds FIRST_BACKOFF = 300s;
inline constexpr std::chrono::milliseconds RETRY_CAP = 21'600s;
inline constexpr std::chrono::milliseconds PENDING_CAP = 3'600s;

struct Schedule {
  uint64_t hours = DEFAULT_HOURS;
  uint64_t last_success = 0;              // of the last pass that counted as a success; 0: never
  uint64_t due = 0;                       // when the next upload pass is due
  std::optional<uint64_t> cabinet_retry;  // when the cabinets are tried again
  friend bool operator==(const Schedule&, const Schedule&) = default;

  // Writes the schedule to `path` (owner-only); the detail names the path.
  Checked<void> save(const fs::path& path) const;
};

// The schedule hash H of an account owner key and a game folder: the first
// 8 bytes of the SHA-256 of owner, NUL, folder, big-endian.
uint64_t hash(std::string_view owner, std::string_view folder);

// "collector-schedule-<H as 16 lowercase hexadecimal digits>.json" in the
// archive folder.
fs::path path(const fs::path& archive, uint64_t h);

// One compact object: hours, last_success, due, cabinet_retry (or null).
std::string to_json(const Schedule& s);
// Strict: hours, last_success and due are required whole numbers from 0;
// cabinet_retry may be missing or null; other keys are ignored; a key given
// twice is an error. Any period is read: `open` repairs a wrong one.
Checked<Schedule> read(std::string_view text);

// The first upload slot strictly after `t` for the period `hours`: the slots
// are the times T with T mod P = H mod P, P = hours * 3600.
uint64_t next_slot(uint64_t t, uint64_t hours, uint64_t h);

// A new schedule: 12 hours, never a success, due at the next slot.
Schedule fresh(uint64_t now, uint64_t h);

struct Opened {
  Schedule schedule;
  bool changed = false;  // new or repaired: to be saved
};

// The schedule at `file`. A missing file gives a new schedule. So does one
// that cannot be read or parsed, after a line on standard error: the file
// holds only times, and keeping a broken one would stop the collector for
// good. A period other than 12 or 24 hours becomes 12, counted from now.
Opened open(const fs::path& file, uint64_t now, uint64_t h);

// The schedule as the worker keeps it from cycle to cycle: in its file, or,
// while a folder stands where the file belongs (no save could ever replace
// it), in memory for the session, said once on standard error, so that the
// passes go on.
class Kept {
 public:
  // As `open`, or the schedule held in memory for `file`.
  Opened open(const fs::path& file, uint64_t now, uint64_t h);
  // Writes the schedule to `file`, or holds it in memory while a folder
  // stands there.
  Checked<void> save(const Schedule& s, const fs::path& file);

 private:
  fs::path file_;                   // whose schedule `memory_` holds
  std::optional<Schedule> memory_;  // set while a folder blocks the file
};

// The earlier of `due` and `cabinet_retry`.
uint64_t earliest(const Schedule& s);

// Catches up missed times: when `now` is more than 300 seconds past the
// earliest time, each of `due` and `cabinet_retry` that is itself that far
// past becomes now + (H mod 300). A time further ahead than one period and
// the retry wait is worked out again first (the clock ran ahead or was set
// back since it was stored): `due` becomes the next slot, `cabinet_retry`
// now + (H mod 300). Whether anything changed.
bool catch_up(Schedule& s, uint64_t now, uint64_t h);

// Takes the collector policy's period (the answer's `uploadHours`, 12 or
// 24) when it differs from the schedule's; after a success the next upload
// moves to the new period's slot, never earlier than now. Any other answer,
// or none, changes nothing. Whether anything changed.
bool apply_policy(Schedule& s, const std::optional<json::Value>& answer, uint64_t now, uint64_t h);

// What a pass does.
struct Pass {
  bool upload = false;    // run the delivery
  bool cabinets = false;  // run the cabinet step
  bool forced = false;    // a retry the user asked for, outside the slots
  bool runs() const { return upload || cabinets; }
  friend bool operator==(const Pass&, const Pass&) = default;
};

// Decides the pass and moves the times it takes on by 300 seconds, so that a
// pass that does not finish is tried again then. `retry_now`: the user asked
// for a retry and the stored status word is "retry".
Pass decide(Schedule& s, uint64_t now, bool retry_now);

// The seconds from `now` to the earliest time, at least 1 and at most the
// retry wait, so that the wall clock is looked at again that often.
uint64_t wait_secs(const Schedule& s, uint64_t now);

// How a pass ended, as the schedule tells passes apart.
enum class Ended { Success, Retry, Pending };
// From the delivery outcome (4 retry, 7 pending, anything else a success)
// and whether the pass ended with an error (which counts as retry).
Ended ended(uint8_t outcome, bool error);

// The worker's backoff delay, kept between passes.
struct Backoff {
  std::chrono::milliseconds delay = FIRST_BACKOFF;
};

// A random delay from 0 to the given one inclusive.
using Spread = std::function<std::chrono::milliseconds(std::chrono::nanoseconds)>;

// What a pass returned.
struct PassEnd {
  Ended ended = Ended::Success;
  bool error = false;                     // it ended with an error text
  std::optional<uint64_t> cabinet_retry;  // the cabinet step's retry time
};

// Moves the schedule on after a pass, with `now` read after it: the cabinet
// retry time the pass returned; after an upload, the next slot on success,
// else a jittered backoff (a forced retry never delays the due time and
// leaves the backoff as it was).
void after_pass(Schedule& s, Backoff& backoff, const Pass& pass, const PassEnd& end, uint64_t now,
                uint64_t h, const Spread& spread);

}  // namespace collector_schedule

#pragma once
// The roster task's schedule: a refresh, the uploads pass when it is due,
// then a wait on Kick's roster_wake until the refresh's delay has passed or
// someone wakes it. The wake-up flags decide what the next refresh is: one
// asking for fresh member details after a game save, one at once after a
// sign-in (with an uploads pass) or after the game folder or the addons
// changed. Wake-ups that come while a refresh is pending are answered by
// that refresh, all but a sign-in; of those that come while it runs, a
// sign-in and a change of the folder or the addons wake one more refresh.
#include <chrono>
#include <cstdint>
#include <functional>
#include <utility>

#include "rt/rt.h"
#include "shell/state.h"

namespace forever {

using namespace std::chrono_literals;

// The task's sense of time, which tests replace to drive the loop: the
// monotonic clock, the wait on a wake-up signal until a deadline of that
// clock (true when the signal came), the pause before a refresh after a
// game save and the random length of that pause.
struct TaskTime {
  std::function<rt::Clock::time_point()> now;
  std::function<bool(rt::WakeSignal&, rt::Clock::time_point)> wait_until;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::milliseconds(std::chrono::nanoseconds)> spread;
  // Whole Unix seconds, for Kick's time of the last refresh.
  std::function<uint64_t()> unix_now;

  static TaskTime real();
};

// The uploads pass runs at most this often, whatever it did.
inline constexpr auto UPLOADS_EVERY = 12h;
// A refresh after a game save waits up to this long, so that many clients
// do not ask the service at the same moment.
inline constexpr auto AFTER_SAVE_SPREAD = 600s;
// A change of the game folder or the addons comes in bursts (an addon
// update touches its files over several checks of the watcher): its
// refresh waits until no further change came for SETTLE_QUIET, and at
// most SETTLE_MOST after the first.
inline constexpr auto SETTLE_QUIET = 10s;
inline constexpr auto SETTLE_MOST = 60s;

class RosterTask {
 public:
  struct Steps {
    std::function<void()> check;                  // the account check
    std::function<uint64_t(bool fresh)> refresh;  // seconds until the next
    std::function<void()> uploads;                // one uploads pass
  };

  RosterTask(shell::Kick& kick, Steps steps, TaskTime time)
      : kick_(kick), steps_(std::move(steps)), time_(std::move(time)) {}

  // The account check; the first uploads pass is due at once.
  void start();
  // One refresh, the uploads pass when due, and the wait after them, until
  // the next refresh is due.
  void cycle();

 private:
  // Kick's time of the last refresh, set as soon as one is decided on: a
  // game save while it is pending must not ask for another.
  void scheduled();
  // One refresh; the wake-ups that came meanwhile are answered by it.
  uint64_t refresh(bool fresh);
  void fold();
  // The pause before a refresh for a changed setup; whether a game save
  // asked for fresh details meanwhile.
  bool settle();

  shell::Kick& kick_;
  Steps steps_;
  TaskTime time_;
  rt::Clock::time_point uploads_due_{};
  bool fresh_ = false;
  bool signed_in_ = false;  // the next refresh is a sign-in's
};

}  // namespace forever

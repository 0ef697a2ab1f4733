// The roster task: its schedule, and its body with the program's steps.
#include <thread>
#include <utility>

#include "account/account.h"
#include "forever/forever.h"
#include "wow/wow.h"

namespace forever {

TaskTime TaskTime::real() {
  return {
      .now = [] { return rt::Clock::now(); },
      .wait_until = [](rt::WakeSignal& s, rt::Clock::time_point d) { return s.wait_until(d); },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .spread = [](std::chrono::nanoseconds d) { return shell::spread(d); },
      .unix_now = [] { return wow::now(); },
  };
}

void RosterTask::start() {
  steps_.check();
  uploads_due_ = time_.now();
  fresh_ = false;
}

void RosterTask::scheduled() {
  kick_.last_refresh.store(time_.unix_now());
}

void RosterTask::fold() {
  // Neither a sign-in nor a change of the game folder or the addons is
  // folded: either may have come after the refresh asked who is signed in
  // or read the folder and the addons. A sign-in asks for an uploads pass of
  // its own; any number of changes wake one more refresh.
  const auto stands = [this] { return kick_.uploads_due.load() || kick_.refresh.load(); };
  if (stands()) return;
  // The pending wake-up first, the flags second: a writer sets its flag
  // before it signals, so a flag left standing keeps its signal.
  if (!kick_.roster_wake.wait_until(rt::Clock::time_point{})) return;
  if (stands()) {
    kick_.roster_wake.signal();
    return;
  }
  (void)shell::Kick::take(kick_.roster_stale);
}

uint64_t RosterTask::refresh(bool fresh) {
  scheduled();
  // Changes that came before the refresh reads the folder and the addons
  // are answered by it; a sign-in's refresh leaves them for the next
  // wake-up.
  if (!std::exchange(signed_in_, false)) (void)shell::Kick::take(kick_.refresh);
  const uint64_t delay = steps_.refresh(fresh);
  fold();
  return delay;
}

bool RosterTask::settle() {
  scheduled();
  const auto most = time_.now() + SETTLE_MOST;
  bool saved = false;
  for (;;) {
    const auto quiet = std::min(time_.now() + SETTLE_QUIET, most);
    if (!time_.wait_until(kick_.roster_wake, quiet)) return saved;
    saved = shell::Kick::take(kick_.roster_stale) || saved;
    (void)shell::Kick::take(kick_.refresh);
    if (shell::Kick::take(kick_.uploads_due)) {
      // A sign-in wants its refresh and uploads pass at once.
      uploads_due_ = time_.now();
      return saved;
    }
    if (time_.now() >= most) return saved;
  }
}

void RosterTask::cycle() {
  const uint64_t delay = refresh(fresh_);
  if (time_.now() >= uploads_due_) {
    steps_.uploads();
    // Due again in 12 hours however the pass went: a failing service is not
    // asked again sooner.
    uploads_due_ = time_.now() + UPLOADS_EVERY;
  }
  const auto deadline = time_.now() + std::chrono::seconds(delay);
  for (;;) {
    if (!time_.wait_until(kick_.roster_wake, deadline)) {
      fresh_ = false;
      return;
    }
    // The flags are taken only when woken: a writer sets its flag before it
    // signals, so a flag that came with its signal is always seen.
    const bool saved = shell::Kick::take(kick_.roster_stale);
    if (shell::Kick::take(kick_.uploads_due)) {
      uploads_due_ = time_.now();
      fresh_ = saved;
      signed_in_ = true;
      return;
    }
    if (shell::Kick::take(kick_.refresh)) {
      fresh_ = settle() || saved;
      return;
    }
    if (saved) {
      // Fresh details after a game save, without moving the schedule: the
      // delay this refresh returns is not used.
      scheduled();
      time_.sleep(time_.spread(AFTER_SAVE_SPREAD));
      (void)refresh(true);
    }
  }
}

void keep_forever_data(const Context& ctx, const Options& options) {
  auto& account = *ctx.account;
  const FeaturesFn features = options.features ? options.features : FeaturesFn(addons::features);
  RosterTask task(*ctx.shell.kick,
                  {
                      .check =
                          [&] {
                            rt::guarded("account check", [&] {
                              if (account.check())
                                account::announce_account(ctx.shell.events, account);
                            });
                          },
                      .refresh =
                          [&](bool fresh) {
                            // A refresh that throws is written down like any failure and
                            // the schedule goes on.
                            uint64_t delay = REFRESH_SECS;
                            rt::guarded("forever",
                                        [&] { delay = refresh_forever(ctx, fresh, features); });
                            return delay;
                          },
                      .uploads =
                          [&] {
                            if (options.uploads) rt::guarded("uploads", [&] { options.uploads(); });
                          },
                  },
                  options.time);
  task.start();
  for (;;) task.cycle();
}

}  // namespace forever

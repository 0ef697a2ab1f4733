// The roster task: its schedule, and its body with the program's steps.
#include <thread>

#include "account/account.h"
#include "forever/forever.h"

namespace forever {

TaskTime TaskTime::real() {
  return {
      .now = [] { return rt::Clock::now(); },
      .wait_until = [](rt::WakeSignal& s, rt::Clock::time_point d) { return s.wait_until(d); },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .spread = [](std::chrono::nanoseconds d) { return shell::spread(d); },
  };
}

void RosterTask::start() {
  steps_.check();
  uploads_due_ = time_.now();
  fresh_ = false;
}

void RosterTask::cycle() {
  const uint64_t delay = steps_.refresh(fresh_);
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
      return;
    }
    if (shell::Kick::take(kick_.refresh)) {
      fresh_ = saved;
      return;
    }
    if (saved) {
      // Fresh details after a game save, without moving the schedule: the
      // delay this refresh returns is not used.
      time_.sleep(time_.spread(AFTER_SAVE_SPREAD));
      (void)steps_.refresh(true);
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

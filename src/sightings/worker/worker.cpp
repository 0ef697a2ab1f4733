#include "sightings/worker/worker.h"

#include <atomic>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "account/account.h"
#include "common/diag.h"
#include "forever/forever.h"
#include "settings/settings.h"
#include "shell/commands.h"
#include "shell/events.h"
#include "shell/registry.h"
#include "shell/state.h"
#include "sightings/delivery/delivery.h"
#include "sightings/sightings.h"
#include "wow/wow.h"

namespace sightings::worker {

namespace {

namespace cs = collector_schedule;

// Where the service publishes the upload period.
constexpr std::string_view POLICY_FEED = "policy.json";
constexpr std::string_view POLICY_PATH = "/api/app/collector-policy";

void monotonic_sleep(rt::WakeSignal& wake, uint64_t seconds) {
  const auto room = std::chrono::duration_cast<std::chrono::seconds>(rt::Clock::time_point::max() -
                                                                     rt::Clock::now());
  if (seconds >= static_cast<uint64_t>(room.count())) {
    wake.wait();
    return;
  }
  wake.wait_for(std::chrono::seconds(static_cast<int64_t>(seconds)));
}

// Set while a pass runs, for the sync status; cleared however the pass ends.
class Running {
 public:
  explicit Running(std::atomic<bool>& flag) : flag_(flag) { flag_.store(true); }
  ~Running() { flag_.store(false); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

 private:
  std::atomic<bool>& flag_;
};

class Worker {
 public:
  Worker(const Context& ctx, Options options)
      : ctx_(ctx), kick_(*ctx.shell.kick), o_(std::move(options)) {}

  // One cycle after a wait; the seconds of the next wait.
  uint64_t cycle();

 private:
  // The schedule written; a failure is printed.
  bool saved(const cs::Schedule& s, const fs::path& file) {
    auto done = kept_.save(s, file);
    if (!done) diag::say("Collector schedule: {}", done.error().text);
    return done.has_value();
  }

  const Context& ctx_;
  shell::Kick& kick_;
  Options o_;
  cs::Backoff backoff_;
  cs::Kept kept_;
  std::string token_;  // the sign-in of the last cycle; empty while signed out
};

// Whether the sign-in is new since the last cycle (`last` is then updated):
// a stored "signedOut" belongs to an earlier one.
bool new_sign_in(std::string& last, const std::string& token) {
  if (last == token) return false;
  last = token;
  return true;
}

uint64_t Worker::cycle() {
  if (shell::Kick::take(kick_.data_saved)) {
    // The game writes its files one after another: let it finish.
    std::this_thread::sleep_for(o_.hand_over_delay);
    hand_over(ctx_);
  }

  auto& settings = *ctx_.shell.settings;
  const auto& account = ctx_.shared.account;
  const auto session = account ? forever::session(*account) : std::nullopt;
  const auto game = settings.game_folder();
  if (!session || !game || !settings::search_sharing(settings.snapshot())) {
    shell::Kick::take(kick_.retry);
    token_.clear();
    return cs::IDLE_WAIT;
  }
  const bool signed_in_anew = new_sign_in(token_, session->token);

  const uint64_t now = o_.now();
  const uint64_t h = cs::hash(session->owner, *game);
  const fs::path archive = ctx_.shell.data_dir / ARCHIVE_FOLDER;
  const fs::path file = cs::path(archive, h);
  auto [s, fresh] = kept_.open(file, now, h);
  if (fresh && !saved(s, file)) return cs::RETRY_WAIT;
  if (cs::catch_up(s, now, h) && !saved(s, file)) return cs::RETRY_WAIT;

  bool retry_now = false;
  const bool asked = shell::Kick::take(kick_.retry);
  if (asked || signed_in_anew) {
    const auto stored = delivery::status(archive, fs::path(*game), session->owner);
    // A refused sign-in's word waits for no slot once the user signed in
    // again: a pass runs now and stores a word of its own.
    retry_now = (asked && stored.word == delivery::RETRY) ||
                (signed_in_anew && stored.word == delivery::SIGNED_OUT);
  }
  if (cs::earliest(s) > now && !retry_now) return cs::wait_secs(s, now);

  if (s.due <= now) {
    const auto policy = session->relay().collector_feed(POLICY_FEED, POLICY_PATH, o_.pass.places);
    cs::apply_policy(s, policy, now, h);
  }
  const cs::Pass pass = cs::decide(s, now, retry_now);
  if (!saved(s, file)) return cs::RETRY_WAIT;
  if (!pass.runs()) return cs::wait_secs(s, now);

  PassEnd end;
  {
    const Running running(kick_.pass_running);
    end = keep_sightings(
        ctx_,
        {.game = *game, .session = *session, .upload = pass.upload, .cabinets = pass.cabinets},
        o_.pass);
  }
  ctx_.shell.events.emit(shell::events::SYNC_STATUS_CHANGED);
  if (end.error) diag::say("Collector upload: {}", end.error->text);

  const bool error = end.error.has_value();
  cs::after_pass(s, backoff_, pass,
                 {.ended = cs::ended(static_cast<uint8_t>(end.outcome), error),
                  .error = error,
                  .cabinet_retry = end.cabinet_retry},
                 o_.now(), h, o_.spread);
  // A failure keeps the new times in memory only; the next cycle reads the
  // file again.
  (void)saved(s, file);
  return cs::wait_secs(s, o_.now());
}

// The sync_status command's context: the collector's and the status cache.
struct Status {
  std::shared_ptr<const Context> ctx;
  std::shared_ptr<StatusCache> cache;
};

platform::Answer sync_status_command(const Status& status, const shell::Args&) {
  return shell::answer(sync_status(*status.ctx, status.cache),
                       [](const SyncStatus& s) { return to_json(s); });
}

}  // namespace

void keep_sightings_worker(const Context& ctx, Options options) {
  if (!options.now) options.now = wow::now;
  if (!options.pass.now) options.pass.now = options.now;
  if (!options.sleep) options.sleep = monotonic_sleep;
  if (!options.spread) options.spread = shell::spread;
  auto& wake = ctx.shell.kick->sightings_wake;
  const std::stop_token stop = options.stop;
  const auto sleep = options.sleep;
  Worker worker(ctx, std::move(options));

  uint64_t wait = 0;
  while (!stop.stop_requested()) {
    sleep(wake, wait);
    if (stop.stop_requested()) return;
    // What a cycle that throws leaves: a retry in a while.
    wait = cs::RETRY_WAIT;
    rt::guarded("sightings worker", [&] { wait = worker.cycle(); });
  }
}

std::shared_ptr<const Context> install(shell::Registry& registry, Shared shared, Install how) {
  auto ctx = sightings::install(registry, std::move(shared));
  const auto status = std::make_shared<const Status>(Status{ctx, std::make_shared<StatusCache>()});
  registry.commands({{"sync_status", shell::with(status, sync_status_command)}});
  if (how.worker) {
    registry.task("sightings", [ctx, options = std::move(*how.worker)] {
      keep_sightings_worker(*ctx, options);
    });
  }
  return ctx;
}

}  // namespace sightings::worker

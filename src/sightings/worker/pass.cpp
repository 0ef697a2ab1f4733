#include "sightings/worker/pass.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "account/account.h"
#include "collection/collection.h"
#include "kills/kills.h"
#include "rt/rt.h"
#include "settings/settings.h"
#include "shell/state.h"
#include "sightings/delivery/delivery.h"
#include "sightings/sightings.h"
#include "updates/updates.h"
#include "wow/wow.h"

namespace sightings::worker {

namespace {

using delivery::Outcome;

// What the blocking step hands back to the pass.
struct Gathered {
  std::vector<Source> sources;
  Imports imports;
  std::vector<collection::Cabinet> cabinets;
  // The state as opened: the delivery goes on with it, and without a
  // delivery the Sync.lua files are written from it.
  State state;
  CleanMarks clean;  // the files found with nothing to deliver against it
  RowMemos memos;    // the slots found with nothing due against it
};

// The switches of the blocking step.
struct Gather {
  bool session_ok = false;  // the pass may share for this account and folder
  bool upload = false;
};

// The blocking step: the state, the tracker data when it is shared, the
// sources, installs and cabinets, and the kill counts unless only cabinets
// are wanted. Runs on the blocking pool; it writes no Sync.lua (the writers
// wait for the install lock, which a pool job must never do).
Checked<Gathered> gather(const fs::path& game, const fs::path& archive, wow::LoadCache& loads,
                         kills::KillCache& kill_cache, Gather how) {
  auto state = take_state(archive);
  if (!state) return std::unexpected(std::move(state).error());
  const bool share = how.session_ok && how.upload;
  CleanMarks clean = clean_marks(archive);
  RowMemos memos = take_row_memos(archive);
  const std::vector<TrackerFile> tracked =
      share ? load_trackers(game, loads, clean) : std::vector<TrackerFile>{};
  Collection found = collect_for_run(game, tracked, state->secret, share);

  Gathered out{.sources = std::move(found.sources),
               .imports = {},
               .cabinets = std::move(found.cabinets),
               .state = {},
               .clean = {},
               .memos = {}};
  if (how.session_ok && !how.upload) return out;

  out.imports = kill_imports(game, found.installs, kill_cache);
  out.state = std::move(*state);
  out.clean = std::move(clean);
  out.memos = std::move(memos);
  return out;
}

// True while the user still shares, with the pass's game folder and token.
// It reads the settings and the sign-in afresh at every call.
delivery::Guard guard_of(const Context& ctx, const PassRequest& request) {
  return [&ctx, game = request.game, token = request.session.token] {
    auto& settings = *ctx.shell.settings;
    if (!settings::search_sharing(settings.snapshot())) return false;
    if (settings.game_folder() != game) return false;
    const auto& account = ctx.shared.account;
    if (!account) return false;
    const auto relay = forever::relay(*account);
    return relay && relay->token == token;
  };
}

// After the pass: a refused sign-in is forgotten (when it is still the
// stored one) and announced; a required update is fetched.
void react(const Context& ctx, const PassRequest& request, Outcome outcome,
           std::optional<collection::Outcome> cabinet) {
  if (outcome == Outcome::SignedOut || cabinet == collection::Outcome::SignedOut) {
    const auto& account = ctx.shared.account;
    if (account && account->rejected(request.session.token))
      account::announce_account(ctx.shell.events, *account);
    return;
  }
  if (outcome == Outcome::Update || cabinet == collection::Outcome::Update) {
    // A program without self-update has nothing to fetch.
    if (ctx.shared.updates) updates::fetch(*ctx.shared.updates);
  }
}

PassEnd pass_locked(const Context& ctx, const PassRequest& request, const PassOptions& options) {
  auto& settings = *ctx.shell.settings;
  const auto game = settings.game_folder();
  if (!game) return {.outcome = Outcome::Stopped};

  const fs::path archive = ctx.shell.data_dir / ARCHIVE_FOLDER;
  const auto loads = ctx.shared.loads ? ctx.shared.loads : std::make_shared<wow::LoadCache>();
  const auto& kill_cache = ctx.kills;
  const bool sharing = settings::search_sharing(settings.snapshot());
  const auto& account = ctx.shared.account;
  const auto session = account ? forever::session(*account) : std::nullopt;
  const bool session_ok =
      sharing && session && session->owner == request.session.owner && *game == request.game;

  const Gather how{.session_ok = session_ok, .upload = request.upload};
  auto job = rt::blocking([&] { return gather(*game, archive, *loads, *kill_cache, how); }).get();
  if (!job) return {.outcome = Outcome::Retry, .error = Detail{job.error()}};
  if (!*job) return {.outcome = Outcome::Retry, .error = std::move(*job).error()};
  Gathered& gathered = **job;

  if (!session_ok) {
    // No delivery writes the files this time; the writers wait for the
    // install lock here, on the pass's own thread.
    write_sync(*game, gathered.state, gathered.imports);
    write_search_sync(*game, gathered.state, sharing);
    return {.outcome = Outcome::Stopped};
  }

  const auto now = [&] { return options.now ? options.now() : wow::now(); };
  const delivery::Guard guard = guard_of(ctx, request);
  const forever::Relay relay = request.session.relay();
  Outcome outcome = Outcome::ByState;
  if (request.upload) {
    outcome = delivery::run_guarded({.archive = archive,
                                     .game = fs::path(*game),
                                     .owner = request.session.owner,
                                     .relay = relay,
                                     .sources = std::move(gathered.sources),
                                     .imports = std::move(gathered.imports),
                                     .now = now(),
                                     .guard = guard,
                                     .saver = options.saver,
                                     .options = options.delivery,
                                     .places = options.places,
                                     .opened = std::move(gathered.state),
                                     .keep = true,
                                     .clean = std::move(gathered.clean),
                                     .memos = std::move(gathered.memos)});
  }

  write_search_file(archive, *game, settings::search_sharing(settings.snapshot()));

  PassEnd end{.outcome = outcome};
  std::optional<collection::Outcome> cabinet;
  const bool ended_early =
      outcome == Outcome::Stopped || outcome == Outcome::SignedOut || outcome == Outcome::Update;
  if (!ended_early && request.cabinets && guard()) {
    const auto done = collection::run(archive, gathered.cabinets, request.session.owner, relay,
                                      guard, {.now = now(), .timeout = options.cabinet_timeout});
    cabinet = done.outcome;
    end.cabinet_retry = done.retry;
  }
  react(ctx, request, outcome, cabinet);
  return end;
}

}  // namespace

PassEnd keep_sightings(const Context& ctx, const PassRequest& request, const PassOptions& options) {
  try {
    const auto held = ctx.shell.kick->run_lock.lock();
    return pass_locked(ctx, request, options);
  } catch (const std::exception& e) {
    return {.outcome = Outcome::Retry, .error = Detail{e.what()}};
  } catch (...) {
    return {.outcome = Outcome::Retry, .error = Detail{"unknown exception"}};
  }
}

}  // namespace sightings::worker

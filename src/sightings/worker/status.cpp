/*
 * Works out the sync status in two stages. First `sync_status` samples the settings, the sign-in
 * and the flags of Kick on the calling thread; then `status_step` runs on the blocking pool, where
 * it reads the newest game save, looks up the stored delivery record and lets `word` choose
 * between the local situation and the stored word. The cache is the one state that lasts between
 * calls, and its mutex is held through the file read and the parse, so simultaneous lookups take
 * turns.
 */
#include "sightings/worker/status.h"

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <utility>

#include "account/account.h"
#include "files/held.h"
#include "forever/forever.h"
#include "json/json.h"
#include "rt/rt.h"
#include "settings/settings.h"
#include "shell/commands.h"
#include "shell/state.h"
#include "sightings/sightings.h"
#include "wow/wow.h"

namespace sightings::worker {

namespace {

// Times above the signed 64-bit maximum are capped there, so the cast can't turn a huge value
// negative: 2^63 becomes 2^63 - 1.
json::Value seconds(uint64_t t) {
  return json::Value(
      static_cast<int64_t>(std::min<uint64_t>(t, std::numeric_limits<int64_t>::max())));
}

}  // namespace

std::string to_json(const SyncStatus& status) {
  json::Writer w;
  w.begin_object();
  w.key("lastGameSave");
  status.last_game_save ? w.value(seconds(*status.last_game_save)) : w.null();
  w.key("lastAcceptedUpload");
  status.last_accepted ? w.value(seconds(*status.last_accepted)) : w.null();
  w.key("status").value(json::Value(status.status));
  w.end_object();
  return w.take();
}

std::string word(const StatusInputs& in, std::optional<uint64_t> last_game_save,
                 const std::optional<std::string>& stored) {
  if (!in.sharing) return "off";
  if (!in.signed_in) return "signedOut";
  // Without a game save, a stored "idle" gives "waiting" even while busy, but a stored "retry"
  // passes on to the busy test and shows as "pending" or "retry".
  const bool nothing_to_show = !stored || *stored == "idle" || *stored == "discoveries";
  if (!last_game_save && nothing_to_show) return "waiting";
  if (in.busy || !stored) return "pending";
  return *stored;
}

namespace {

// Carries no acceptance time, so the page gets null for it along with the retry word.
delivery::Status unreadable() {
  return {.word = std::string(delivery::RETRY)};
}

}  // namespace

delivery::Status StatusCache::lookup(const fs::path& archive, const std::optional<fs::path>& game,
                                     std::string_view owner) {
  const fs::path file = archive / STATE_FILE;
  const std::string key = delivery_key(game_id(game), owner);
  const auto answer = [&](const Records& records) -> delivery::Status {
    if (records.unreadable) return unreadable();
    const auto it = records.by_key.find(key);
    return it == records.by_key.end() ? delivery::Status{} : it->second;
  };

  std::lock_guard lock(mu_);
  // Taken before the read, to be compared with a second mark after it. A missing file has no mark
  // and goes on to the read, which tells absence from failure.
  const auto before = mark_of(file);
  if (before && kept_ && kept_->file == file &&
      files::still_same(kept_->version, kept_->hash, *before, file)) {
    kept_->version = *before;
    return answer(*kept_);
  }

  const auto folder = files::folder_of(archive.parent_path(), file);
  const auto bytes = folder ? folder->read(STATE_FILE) : std::unexpected(folder.error());
  if (!bytes) {
    // No state file yet means no record, not an error. Neither this nor a failed read is cached,
    // so the next lookup tries again; a file that reads but doesn't parse is cached as unreadable.
    if (bytes.error() == std::errc::no_such_file_or_directory) return {};
    return unreadable();
  }
  Records records{.file = file, .version = {}, .hash = {}, .unreadable = false, .by_key = {}};
  if (auto state = parse_state(*bytes)) {
    for (const auto& [k, record] : state->delivery)
      records.by_key.emplace(
          k, delivery::Status{.last_accepted = record.last_accepted, .word = record.status});
  } else {
    records.unreadable = true;
  }
  // Must come before `records` is moved into the cache below.
  const delivery::Status out = answer(records);
  // Kept only when the file stayed the same version while it was read.
  const auto after = mark_of(file);
  if (before && after == before) {
    records.version = *before;
    if (!before->settled) records.hash = files::content_hash(*bytes);
    kept_ = std::move(records);
  }
  return out;
}

SyncStatus status_step(const StatusInputs& in, StatusCache& cache) {
  SyncStatus out;
  if (in.game) out.last_game_save = wow::fingerprint(*in.game).newest;
  std::optional<std::string> stored;
  if (in.owner) {
    auto found = cache.lookup(in.archive, in.game, *in.owner);
    out.last_accepted = found.last_accepted;
    stored = std::move(found.word);
  }
  out.status = word(in, out.last_game_save, stored);
  return out;
}

Result<SyncStatus> sync_status(const Context& ctx, const std::shared_ptr<StatusCache>& cache) {
  auto& settings = *ctx.shell.settings;
  const bool sharing = settings::search_sharing(settings.snapshot());
  const auto& account = ctx.shared.account;
  const auto session = account ? forever::session(*account) : std::nullopt;
  auto& kick = *ctx.shell.kick;
  // Read once; a flag that changes a moment later shows at the next call.
  const bool busy = kick.data_saved.load() || kick.retry.load() || kick.pass_running.load();
  const auto game = settings.game_folder();

  StatusInputs in{.archive = ctx.shell.data_dir / ARCHIVE_FOLDER,
                  .game = game ? std::optional<fs::path>(*game) : std::nullopt,
                  .owner = session ? std::optional<std::string>(session->owner) : std::nullopt,
                  .sharing = sharing,
                  .signed_in = session.has_value(),
                  .busy = busy};
  // The job owns its inputs and a share of the cache, and doesn't touch `ctx`.
  return rt::run_blocking(
      [in = std::move(in), cache]() -> Result<SyncStatus> { return status_step(in, *cache); },
      shell::COMMAND_CRASHED);
}

}  // namespace sightings::worker

#include "shell/state.h"

#include <sys/random.h>

#include <random>

#include "common/diag.h"

namespace shell {

AppState::AppState(settings::Loaded loaded, std::optional<fs::path> settings_file,
                   Announce announce)
    : settings_file_(std::move(settings_file)),
      announce_(std::move(announce)),
      settings_(std::move(loaded.settings)),
      unusable_(std::move(loaded.unusable)),
      problem_(std::move(loaded.problem)) {}

std::optional<std::string> AppState::folder() const {
  std::lock_guard lock(read_mu_);
  return settings_.wow_path;
}

settings::Settings AppState::snapshot() const {
  std::lock_guard lock(read_mu_);
  return settings_;
}

std::optional<std::string> AppState::provider() const {
  std::lock_guard lock(read_mu_);
  return settings_.ai_provider;
}

// The first save would replace a file the user may still want (a hand edit
// with a typo holds their game folder and choices), so it is copied aside
// once. When that copy cannot be made the change fails rather than losing it.
Result<void> AppState::keep_unusable_file() {
  if (!unusable_ || !settings_file_) return {};
  const fs::path bad = settings_file_->parent_path() / settings::BAD_FILE_NAME;
  if (auto w = files::write_atomic(bad, *unusable_, files::Access::Shared); !w) {
    diag::say("settings: keeping the unusable {} as {}: {}", settings::FILE_NAME,
              settings::BAD_FILE_NAME, w.error().message());
    return Err(std::string(settings::SAVE_FAILED));
  }
  diag::say("settings: {} could not be used ({}); it was kept as {}", settings::FILE_NAME, problem_,
            bad.string());
  unusable_.reset();
  return {};
}

Result<settings::Settings> AppState::change(const std::function<void(settings::Settings&)>& edit) {
  std::lock_guard changing(change_mu_);
  // Only changes write the record, and they are serialised above: this copy
  // is the current record.
  settings::Settings copy = snapshot();
  edit(copy);
  TRY(keep_unusable_file());
  TRY(settings::save(settings_file_, copy));
  {
    std::lock_guard lock(read_mu_);
    settings_ = copy;
  }
  // Announced before the next change may start, so events keep the order of
  // the saves; announcing only enqueues.
  if (announce_) announce_(copy);
  return copy;
}

Result<std::string> folder_or_err(const AppState& state) {
  if (auto folder = state.folder()) return *folder;
  return Err(std::string(NO_FOLDER));
}

void Kick::game_saved(uint64_t now) {
  const uint64_t last = last_refresh.load();
  const uint64_t age = now > last ? now - last : 0;
  if (last == 0 || age >= STALE_AFTER_SECS) roster_stale.store(true);
  data_saved.store(true);
  sightings_wake.signal();
  roster_wake.signal();
}

void Kick::setup_changed() {
  refresh.store(true);
  roster_wake.signal();
}

void Kick::signed_in() {
  sightings_wake.signal();
  uploads_due.store(true);
  roster_wake.signal();
}

void Kick::retry_sync() {
  retry.store(true);
  sightings_wake.signal();
}

namespace {

// A generator seeded from the kernel's random source, one per thread.
std::mt19937_64& thread_rng() {
  thread_local std::mt19937_64 rng = [] {
    uint64_t seed[4] = {};
    if (::getrandom(seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed)) {
      std::random_device device;
      for (auto& s : seed) s = (uint64_t{device()} << 32) | device();
    }
    std::seed_seq seq{static_cast<uint32_t>(seed[0]), static_cast<uint32_t>(seed[0] >> 32),
                      static_cast<uint32_t>(seed[1]), static_cast<uint32_t>(seed[1] >> 32),
                      static_cast<uint32_t>(seed[2]), static_cast<uint32_t>(seed[2] >> 32),
                      static_cast<uint32_t>(seed[3]), static_cast<uint32_t>(seed[3] >> 32)};
    return std::mt19937_64(seq);
  }();
  return rng;
}

}  // namespace

std::chrono::milliseconds spread(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  if (ms <= 0) return std::chrono::milliseconds(0);
  const uint64_t m = static_cast<uint64_t>(ms);
  return std::chrono::milliseconds(thread_rng()() % (m + 1));
}

}  // namespace shell

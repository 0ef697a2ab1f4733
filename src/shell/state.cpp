#include "shell/state.h"

#include <sys/random.h>

#include <random>

#include "common/diag.h"
#include "shell/events.h"

namespace shell {

AppState::AppState(settings::Loaded loaded, std::optional<fs::path> settings_file,
                   std::optional<fs::path> cache_root)
    : cache(std::make_shared<LoadCache>()),
      kills(std::make_shared<KillCache>()),
      settings_file_(std::move(settings_file)),
      settings_(std::move(loaded.settings)),
      unusable_(std::move(loaded.problem)) {
  cache->root = std::move(cache_root);
}

std::optional<std::string> AppState::folder() const {
  std::lock_guard lock(settings_mu_);
  return settings_.wow_path;
}

settings::Settings AppState::snapshot() const {
  std::lock_guard lock(settings_mu_);
  return settings_;
}

std::optional<std::string> AppState::provider() const {
  std::lock_guard lock(settings_mu_);
  return settings_.ai_provider;
}

// The first save would replace a file the user may still want (a hand edit
// with a typo holds their game folder and choices), so it is moved aside
// once. When that fails the change fails rather than losing it.
Result<void> AppState::keep_unusable_file() {
  if (!unusable_ || !settings_file_) return {};
  TRY(settings::set_aside(*settings_file_, *unusable_));
  unusable_.reset();
  return {};
}

Result<settings::Settings> AppState::change(App& app,
                                            const std::function<void(settings::Settings&)>& edit) {
  std::lock_guard lock(settings_mu_);
  settings::Settings copy = settings_;
  edit(copy);
  TRY(keep_unusable_file());
  TRY(settings::save(settings_file_, copy));
  settings_ = copy;
  // Sending only enqueues, so holding the lock here never waits for the
  // main thread (which may itself be waiting for this lock).
  emit(app, events::SETTINGS_CHANGED, settings::to_compact(copy));
  return copy;
}

std::optional<std::string> AppState::hotkey_error() const {
  std::lock_guard lock(hotkey_mu_);
  return hotkey_error_;
}

void AppState::set_hotkey_error(std::optional<std::string> error) {
  std::lock_guard lock(hotkey_mu_);
  hotkey_error_ = std::move(error);
}

std::optional<Pending> AppState::take_pending() {
  std::lock_guard lock(pending_mu_);
  return std::exchange(pending_, std::nullopt);
}

void AppState::set_pending(Pending pending) {
  std::lock_guard lock(pending_mu_);
  pending_ = std::move(pending);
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

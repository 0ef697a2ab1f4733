/*
 * Checks the stored game folder, hands out the settings store through one shared slot, and turns
 * events into flags and wake-up signals for the background workers. Copies of a SettingsRef share
 * that slot, so a single fill serves them all. Random delays come from a generator that each
 * thread owns.
 */
#include "shell/state.h"

#include <sys/random.h>

#include <cstdio>
#include <cstdlib>
#include <random>

#include "common/clock.h"
#include "common/diag.h"

namespace shell {

Result<std::string> game_folder_or_err(const AppState& state, const IsGameFolder& is_game_folder) {
  auto folder = state.game_folder();
  if (!folder) return Err(std::string(NO_FOLDER));
  // An empty callback counts as a folder that is gone, since calling an empty std::function would
  // throw.
  if (!is_game_folder || !is_game_folder(*folder)) return Err(std::string(FOLDER_GONE));
  return *folder;
}

namespace {

[[noreturn]] void start_order_fault(std::string_view what) {
  diag::say("start: {}", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace

AppState& SettingsRef::operator*() const {
  AppState* store = slot_->store.load();
  if (store == nullptr) start_order_fault("the settings are used before they were loaded");
  return *store;
}

void SettingsRef::fill(std::shared_ptr<AppState> store) const {
  if (slot_->owner) start_order_fault("the settings are loaded twice");
  // The owner is set before the pointer is published, so a reader that sees the pointer finds the
  // store already kept alive.
  slot_->owner = std::move(store);
  slot_->store.store(slot_->owner.get());
}

void Kick::game_saved(uint64_t now) {
  uint64_t last = last_refresh.load();
  // A refresh stamped under a clock that ran ahead counts from now.
  if (stored::too_far(last, now, 0) && last_refresh.compare_exchange_strong(last, now)) last = now;
  // The subtraction is unsigned, so a `last` after `now` must give 0 rather than wrap to a huge
  // age. With last = 1000, now = 2800 gives 1800 and marks the roster stale; 2799 does not.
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
  // The remainder by m + 1 includes the upper end: 2.9 ms is cut to m = 2 and gives 0, 1 or 2.
  return std::chrono::milliseconds(thread_rng()() % (m + 1));
}

}  // namespace shell

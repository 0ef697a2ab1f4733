/*
 * Keeps one current wait per Waiting: starting another swaps its Cancel into the slot under the
 * lock and fires the older one after the lock is released.
 */
#include <sys/eventfd.h>

#include <cerrno>
#include <cstring>

#include "handoff/handoff.h"

namespace handoff {

Checked<std::shared_ptr<Cancel>> Cancel::create() {
  UniqueFd fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!fd) return Bad(std::string("eventfd: ") + std::strerror(errno));
  return std::shared_ptr<Cancel>(new Cancel(std::move(fd)));
}

void Cancel::fire() {
  // The exchange lets only the first call write, however many threads fire at once.
  if (fired_.exchange(true)) return;
  const uint64_t one = 1;
  // Only fails when the counter would overflow, which one write cannot do.
  (void)!::write(fd_.get(), &one, sizeof one);
}

Checked<std::shared_ptr<Cancel>> Waiting::start() {
  auto fresh = TRY(Cancel::create());
  std::shared_ptr<Cancel> older;
  {
    std::lock_guard lock(mu_);
    older = std::exchange(slot_, fresh);
  }
  if (older) older->fire();
  return fresh;
}

void Waiting::cancel() {
  std::shared_ptr<Cancel> taken;
  {
    std::lock_guard lock(mu_);
    taken = std::exchange(slot_, nullptr);
  }
  if (taken) taken->fire();
}

void Waiting::clear(const std::shared_ptr<Cancel>& own) {
  std::lock_guard lock(mu_);
  // A wait that ends after a newer start() has replaced it must leave the newer one's slot alone.
  if (slot_ == own) slot_.reset();
}

std::optional<Ended> Watch::ended() const {
  // Tested first, so a cancelled wait reports Cancelled even when its deadline has passed too.
  if (cancel != nullptr && cancel->fired()) return Ended::Cancelled;
  if (Clock::now() >= deadline) return Ended::TimedOut;
  return std::nullopt;
}

}  // namespace handoff

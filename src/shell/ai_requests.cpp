/*
 * Maps running request ids to wake signals under one mutex, so one thread can cancel what another
 * runs.
 */
#include "shell/ai_requests.h"

namespace shell {

std::shared_ptr<rt::WakeSignal> AiRequests::add(const std::string& request_id) {
  auto signal = std::make_shared<rt::WakeSignal>();
  std::lock_guard lock(mu_);
  running_[request_id] = signal;
  return signal;
}

void AiRequests::remove(const std::string& request_id) {
  std::lock_guard lock(mu_);
  running_.erase(request_id);
}

bool AiRequests::cancel(const std::string& request_id) {
  std::shared_ptr<rt::WakeSignal> signal;
  {
    std::lock_guard lock(mu_);
    auto it = running_.find(request_id);
    if (it == running_.end()) return false;
    signal = it->second;
  }
  // The shared pointer keeps the signal alive even if remove runs once the lock is released.
  signal->signal();
  return true;
}

}  // namespace shell

#include "ai/requests.h"

#include <algorithm>

namespace ai {

using Clock = std::chrono::steady_clock;

void Cancel::wake() {
  std::lock_guard lock(mu_);
  woken_ = true;
  if (waker_) waker_();
}

bool Cancel::take() {
  std::lock_guard lock(mu_);
  return std::exchange(woken_, false);
}

void Cancel::attach(std::function<void()> waker) {
  std::lock_guard lock(mu_);
  waker_ = std::move(waker);
}

void Cancel::detach() {
  std::lock_guard lock(mu_);
  waker_ = nullptr;
}

Requests::Requests(const Limits& limits)
    : early_cap_(limits.early_stops), early_life_(limits.early_stop_life) {}

void Requests::forget_old(Clock::time_point now) {
  while (!early_.empty() && now - early_.front().at >= early_life_) early_.pop_front();
}

std::shared_ptr<Cancel> Requests::add(const std::string& id) {
  auto signal = std::make_shared<Cancel>();
  std::lock_guard lock(mu_);
  forget_old(Clock::now());
  auto early =
      std::find_if(early_.begin(), early_.end(), [&](const Early& e) { return e.id == id; });
  if (early != early_.end()) {
    early_.erase(early);
    signal->wake();
  }
  running_[id] = signal;
  return signal;
}

void Requests::remove(const std::string& id) {
  std::lock_guard lock(mu_);
  running_.erase(id);
}

void Requests::wake(const std::string& id) {
  std::shared_ptr<Cancel> signal;
  {
    std::lock_guard lock(mu_);
    auto it = running_.find(id);
    if (it == running_.end()) {
      const auto now = Clock::now();
      forget_old(now);
      if (early_cap_ == 0) return;
      auto same =
          std::find_if(early_.begin(), early_.end(), [&](const Early& e) { return e.id == id; });
      if (same != early_.end()) early_.erase(same);
      if (early_.size() >= early_cap_) early_.pop_front();
      early_.push_back({id, now});
      return;
    }
    signal = it->second;
  }
  signal->wake();
}

bool Requests::running(const std::string& id) const {
  std::lock_guard lock(mu_);
  return running_.contains(id);
}

size_t Requests::size() const {
  std::lock_guard lock(mu_);
  return running_.size();
}

}  // namespace ai

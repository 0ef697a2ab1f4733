#pragma once
// The answers running now, so that a page can stop one: request id -> that
// request's cancel signal.
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ai/ai.h"

namespace ai {

// The stop of one request. A wake that finds nobody waiting is kept until a
// wait takes it (any number of wakes count as one). While a request waits
// on the network, the stream it reads is attached, so that a wake cuts that
// wait short at once.
class Cancel {
 public:
  void wake();
  // Whether a wake was kept; it is used up.
  bool take();
  // The stream's wake-up while it is read; detach() before it goes.
  void attach(std::function<void()> waker);
  void detach();

 private:
  std::mutex mu_;
  bool woken_ = false;
  std::function<void()> waker_;
};

class Requests {
 public:
  explicit Requests(const Limits& limits = {});

  // A new signal under the id, replacing any there. It starts woken when a
  // stop for the id came before it (within the limits' life of such stops).
  std::shared_ptr<Cancel> add(const std::string& id);
  // Drops the id, whichever signal it holds now.
  void remove(const std::string& id);
  // Wakes the id's signal. A stop for an id nobody registered yet is kept
  // aside (the newest few, for a short while) for the request that will:
  // the page may ask to stop a request before its task has started.
  void wake(const std::string& id);

  bool running(const std::string& id) const;
  size_t size() const;

 private:
  struct Early {
    std::string id;
    std::chrono::steady_clock::time_point at;
  };
  void forget_old(std::chrono::steady_clock::time_point now);  // the caller holds mu_

  size_t early_cap_;
  std::chrono::milliseconds early_life_;
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Cancel>> running_;
  std::deque<Early> early_;  // oldest first
};

}  // namespace ai

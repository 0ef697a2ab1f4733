#pragma once
// Work handed to the main thread, run in the order it was posted. One idle
// callback drains the queue; it is scheduled only when the queue turns
// non-empty, so posting never waits for the main thread. Each round runs
// what was queued when it began, so work that posts more work cannot keep
// the windows from being drawn.
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace platform::gtk {

class MainQueue {
 public:
  // From any thread.
  static void post(const std::shared_ptr<MainQueue>& queue, std::function<void()> work);

 private:
  struct Signals;
  std::mutex mu_;
  std::deque<std::function<void()>> work_;
  bool scheduled_ = false;
};

// How the parts of the backend hand work to the main thread.
using Post = std::function<void(std::function<void()>)>;

}  // namespace platform::gtk

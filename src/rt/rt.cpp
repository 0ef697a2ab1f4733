/*
 * Starts threads and makes them take turns. Bodies given to spawn and jobs given to a pool both
 * run under guarded, so an exception ends as a diagnostic line and not as the end of the process.
 * Pool work passes from submit through a locked queue to detached workers, which hold the pool's
 * state by shared_ptr. FifoMutex hands out numbered turns and WakeSignal keeps one flag; both
 * change state under their mutex and notify after releasing it.
 */
#include "rt/rt.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <thread>

#include "common/diag.h"

namespace rt {

void guarded(std::string_view area, const std::function<void()>& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    diag::say("{}: {}", area, e.what());
  } catch (...) {
    diag::say("{}: unknown exception", area);
  }
}

void spawn(std::string area, std::function<void()> body) {
  std::thread([area = std::move(area), body = std::move(body)] { guarded(area, body); }).detach();
}

Detail failed_job(std::string_view what) {
  diag::say("blocking job: {}", what);
  return Detail{fmt::format("the job threw: {}", what)};
}

// Threads are started on demand up to the limit and stay for the life of the
// pool; jobs wait in a FIFO queue when every thread is busy.
struct Pool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> queue;
  unsigned max_threads = 1;
  unsigned threads = 0;
  unsigned idle = 0;
  bool stopping = false;
  unsigned running_threads = 0;
  std::condition_variable all_done;

  void worker() {
    std::unique_lock lock(mu);
    for (;;) {
      ++idle;
      cv.wait(lock, [&] { return stopping || !queue.empty(); });
      --idle;
      if (queue.empty()) break;  // stopping and drained
      auto job = std::move(queue.front());
      queue.pop_front();
      lock.unlock();
      guarded("blocking job", job);
      lock.lock();
    }
    if (--running_threads == 0) all_done.notify_all();
  }
};

Pool::Pool(unsigned max_threads) : state_(std::make_shared<State>()) {
  state_->max_threads = std::max(1u, max_threads);
}

// Waits for queued jobs as well as running ones, because a worker leaves only once the queue is
// empty. A job must not destroy its own pool: its worker would still count as running and the wait
// would never end.
Pool::~Pool() {
  std::unique_lock lock(state_->mu);
  state_->stopping = true;
  state_->cv.notify_all();
  state_->all_done.wait(lock, [&] { return state_->running_threads == 0; });
}

void Pool::submit(std::function<void()> job) {
  std::lock_guard lock(state_->mu);
  state_->queue.push_back(std::move(job));
  // A notified worker counts as idle until it really wakes, so idle is compared with the queue
  // length and not with zero. With one idle worker and two quick jobs, the second sees 1 < 2 and
  // starts a thread.
  if (state_->idle < state_->queue.size() && state_->threads < state_->max_threads) {
    ++state_->threads;
    ++state_->running_threads;
    std::thread([s = state_] { s->worker(); }).detach();
  } else {
    state_->cv.notify_one();
  }
}

Pool& Pool::shared() {
  // Never destroyed: workers may still run when the process quits through
  // _exit, and no static destructor may pull the pool from under them.
  static Pool* pool = new Pool(std::max(4u, std::thread::hardware_concurrency()));
  return *pool;
}

FifoMutex::Guard FifoMutex::lock() {
  std::unique_lock lock(mu_);
  const uint64_t ticket = next_ticket_++;
  cv_.wait(lock, [&] { return serving_ == ticket; });
  return Guard(*this);
}

std::optional<FifoMutex::Guard> FifoMutex::try_lock() {
  std::lock_guard lock(mu_);
  if (serving_ != next_ticket_) return std::nullopt;
  ++next_ticket_;
  return Guard(*this);
}

uint64_t FifoMutex::queued() {
  std::lock_guard lock(mu_);
  return next_ticket_ - serving_;
}

void FifoMutex::unlock() {
  {
    std::lock_guard lock(mu_);
    ++serving_;
  }
  // Wakes every waiter because just one of them holds the ticket now served; notify_one could pick
  // another, which would go back to sleep and leave the right one waiting.
  cv_.notify_all();
}

void WakeSignal::signal() {
  {
    std::lock_guard lock(mu_);
    permit_ = true;
  }
  cv_.notify_one();
}

void WakeSignal::wait() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return permit_; });
  permit_ = false;
}

bool WakeSignal::wait_until(Clock::time_point deadline) {
  std::unique_lock lock(mu_);
  if (!cv_.wait_until(lock, deadline, [&] { return permit_; })) return false;
  permit_ = false;
  return true;
}

}  // namespace rt

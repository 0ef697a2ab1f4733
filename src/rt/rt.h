#pragma once
// The runtime: task threads, the bounded blocking pool, the fair lock held
// across long work, and the one-permit wake-up signal of the background
// workers.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/result.h"

namespace rt {

using Clock = std::chrono::steady_clock;

// Runs `body`, turning any exception that escapes it into one diagnostic
// line ("<area>: <what>"). Every thread entry goes through this, so a stray
// exception never takes the process down.
void guarded(std::string_view area, const std::function<void()>& body) noexcept;

// Starts `body` on a thread of its own (task commands and background
// workers; they may wait for minutes). The thread is detached.
void spawn(std::string area, std::function<void()> body);

// The blocking pool: file reading and parsing. At most `max_threads` jobs run
// at once; further jobs queue in arrival order.
class Pool {
 public:
  explicit Pool(unsigned max_threads);
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  void submit(std::function<void()> job);

  // The process-wide pool.
  static Pool& shared();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What a job's future carries when the job threw instead of returning: the
// exception's text, a detail for the diagnostic line and never a sentence
// for the user.
Detail failed_job(std::string_view what);

// Runs `f` on the shared blocking pool. The future holds f's value, or the
// detail of why f threw.
template <class F>
auto blocking(F&& f) -> std::future<Checked<std::invoke_result_t<F>>> {
  using R = std::invoke_result_t<F>;
  auto promise = std::make_shared<std::promise<Checked<R>>>();
  auto future = promise->get_future();
  Pool::shared().submit([promise, f = std::forward<F>(f)]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        f();
        promise->set_value(Checked<void>{});
      } else {
        promise->set_value(Checked<R>(f()));
      }
    } catch (const std::exception& e) {
      promise->set_value(std::unexpected(failed_job(e.what())));
    } catch (...) {
      promise->set_value(std::unexpected(failed_job("unknown exception")));
    }
  });
  return future;
}

// Runs a job that returns a Checked on the pool and waits for it: the job's
// own result, or the detail of a job that threw.
template <class F>
requires std::is_same_v<typename std::invoke_result_t<F>::error_type, Detail>
auto run_blocking(F&& f) -> std::invoke_result_t<F> {
  auto outer = blocking(std::forward<F>(f)).get();
  if (!outer) return std::unexpected(std::move(outer).error());
  return std::move(outer).value();
}

// Runs a job that returns a Result on the pool and waits for it: the job's
// own result, or, when it threw, `failure` (the caller's sentence for the
// user; the exception's text went to the diagnostic line).
template <class F>
requires std::is_same_v<typename std::invoke_result_t<F>::error_type, std::string>
auto run_blocking(F&& f, std::string_view failure) -> std::invoke_result_t<F> {
  auto outer = blocking(std::forward<F>(f)).get();
  if (!outer) return Err(std::string(failure));
  return std::move(outer).value();
}

// Blocks of at least LARGE_BLOCK bytes are mapped from the system when
// allocated and unmapped when freed, whichever thread frees them: large
// transient buffers (a file read whole, a document's text) then cost nothing
// once they are gone. Called once at start; small blocks are unaffected.
inline constexpr size_t LARGE_BLOCK = size_t{1} << 20;
void map_large_blocks() noexcept;

// A fair mutex: waiters acquire it in the order they arrived. Held across
// long work (a whole sightings pass), so fairness matters more than speed.
class FifoMutex {
 public:
  class Guard {
   public:
    explicit Guard(FifoMutex& m) : m_(&m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_) m_->unlock();
    }

   private:
    FifoMutex* m_;
  };

  [[nodiscard]] Guard lock();
  // Succeeds only when nobody holds the lock or waits for it.
  [[nodiscard]] std::optional<Guard> try_lock();
  // The holder and the waiters together: lets a test know that a thread
  // has queued behind a held lock.
  uint64_t queued();

 private:
  void unlock();
  std::mutex mu_;
  std::condition_variable cv_;
  uint64_t next_ticket_ = 0;
  uint64_t serving_ = 0;
};

// A wake-up signal that stores at most one permit: any number of signals
// before a wait collapse into one wake-up.
class WakeSignal {
 public:
  void signal();
  void wait();
  // Waits until signalled or until the monotonic deadline; true when woken by
  // a signal (the permit is then consumed).
  bool wait_until(Clock::time_point deadline);
  bool wait_for(Clock::duration d) { return wait_until(Clock::now() + d); }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool permit_ = false;
};

}  // namespace rt

#pragma once
// Calls that might never return (a read that waits on a pipe) run with a
// deadline, so that a test fails instead of hanging; and the pipes to try
// them on.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>

namespace testing_support {

// The call's result, or none when it did not return within `limit`. The call
// runs on a thread of its own, which is left behind when it overruns: give
// it copies rather than references to the test's locals where you can.
template <class F>
auto within(std::chrono::milliseconds limit, F f) -> std::optional<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  auto done = std::make_shared<std::promise<R>>();
  auto result = done->get_future();
  std::thread([done, f = std::move(f)]() mutable { done->set_value(f()); }).detach();
  if (result.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return result.get();
}

// A named pipe at `path` (its folder created): opening it for reading waits
// until someone opens it for writing, which no one here ever does.
inline void make_fifo(const std::filesystem::path& path) {
  std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
}

}  // namespace testing_support

#pragma once
// A folder swapped for a link to somewhere else, at every moment between a
// check and its act (through the files seam), or again and again by a
// second thread; and the whole of a folder tree, to see that nothing there
// was written, replaced or deleted.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "files/fault.h"
#include "support/temp_dir.h"

namespace testing_support {

// Every entry below `top`: files with their content, links with their
// target, folders as "(folder)".
inline std::map<std::string, std::string> tree(const std::filesystem::path& top) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(top, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string rel = fs::relative(it->path(), top).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "(folder)";
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

// Moves `folder` aside and puts a link to `target` in its place.
inline void swap_for_link(const std::filesystem::path& folder,
                          const std::filesystem::path& target) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::rename(folder, folder.string() + ".moved", ec);
  if (!ec) fs::create_directory_symlink(target, folder, ec);
}

// Runs `round` once to count the points of the seam, then once for each
// point with `folder` swapped for a link to `target` there. `round(n)` sets
// up afresh, runs the act under test and checks what it must; `swap_at(n)`
// gives the hook that swaps at point n. Returns the number of points.
class EveryPoint {
 public:
  static files::fault::Hook counting(int& seen) {
    return [&seen](const std::filesystem::path&) { ++seen; };
  }
  static files::fault::Hook swapping(int at, std::function<void()> swap) {
    auto seen = std::make_shared<int>(0);
    return [=](const std::filesystem::path&) {
      if ((*seen)++ == at) swap();
    };
  }
};

// Clears the seam when a test ends, however it ends.
struct SeamScope {
  explicit SeamScope(files::fault::Hook hook) { files::fault::set(std::move(hook)); }
  ~SeamScope() { files::fault::set({}); }
  SeamScope(const SeamScope&) = delete;
  SeamScope& operator=(const SeamScope&) = delete;
};

// The number of points of the seam that `act` passes.
inline int points_of(const std::function<void()>& act) {
  int points = 0;
  SeamScope scope(EveryPoint::counting(points));
  act();
  return points;
}

// Runs `act` with what it writes to standard error dropped.
inline void quietly(const std::function<void()>& act) {
  testing::internal::CaptureStderr();
  act();
  (void)testing::internal::GetCapturedStderr();
}

// Counts the points of the seam that `count` passes, then calls `each`
// with every one of them.
inline void for_every_point(const std::function<void()>& count,
                            const std::function<void(int at)>& each) {
  const int points = points_of(count);
  ASSERT_GT(points, 0);
  for (int at = 0; at < points; ++at) {
    SCOPED_TRACE(at);
    each(at);
  }
}

// Runs `act` with `entry` swapped for a link to `target` at point `at` of
// the seam.
inline void swapped_at(int at, const std::filesystem::path& entry,
                       const std::filesystem::path& target, const std::function<void()>& act) {
  SeamScope scope(EveryPoint::swapping(at, [&] { swap_for_link(entry, target); }));
  act();
}

// Puts the entry that swap_for_link moved aside back in the link's place.
inline void undo_swap(const std::filesystem::path& entry) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_symlink(entry, ec)) return;
  fs::remove(entry, ec);
  fs::rename(entry.string() + ".moved", entry, ec);
}

// A second thread that swaps `folder` for a link to `target` and back,
// over and over, until it goes.
class Swapper {
 public:
  Swapper(std::filesystem::path folder, std::filesystem::path target)
      : folder_(std::move(folder)), target_(std::move(target)), thread_([this] { run(); }) {}
  ~Swapper() {
    stop_.store(true);
    thread_.join();
    // Left as it was found: the real folder in its place.
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_symlink(folder_, ec)) fs::remove(folder_, ec);
    fs::rename(folder_.string() + ".moved", folder_, ec);
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;

 private:
  void run() {
    namespace fs = std::filesystem;
    const fs::path aside = folder_.string() + ".moved";
    while (!stop_.load()) {
      std::error_code ec;
      fs::rename(folder_, aside, ec);
      if (ec) continue;
      fs::create_directory_symlink(target_, folder_, ec);
      std::this_thread::yield();
      fs::remove(folder_, ec);
      fs::rename(aside, folder_, ec);
      std::this_thread::yield();
    }
  }

  std::filesystem::path folder_;
  std::filesystem::path target_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace testing_support

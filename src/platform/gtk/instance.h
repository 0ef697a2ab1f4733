#pragma once
// One running program per data folder. The first launch takes a lock in the
// data folder and takes later launches through a Unix socket; a later launch
// finds the lock held, hands itself over through that socket and ends.
//
// The lock is the guard: a launch that finds it held never runs, also when
// the running program does not take the launch. The socket sits in a
// private runtime folder, named after the data folder, and the running
// program writes its path into the lock file, so two launches meet whatever
// their environments say about runtime folders. Only a peer running as the
// same user is listened to.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/fd.h"

namespace platform::gtk {

namespace fs = std::filesystem;

// What a later launch passes on.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const Launch&, const Launch&) = default;
};

class InstanceGuard {
 public:
  struct Places {
    // The lock file goes here; the folder is created when missing.
    fs::path data_dir;
    // The private folder to listen in, asked only once this process is the
    // instance; none: later launches cannot reach it.
    std::function<std::optional<fs::path>()> socket_dir;
  };

  struct Timing {
    // How long a later launch keeps trying to hand itself over: the running
    // program may be just starting (not listening yet) or just ending.
    std::chrono::milliseconds hand_over = std::chrono::seconds(5);
    // How long the running program waits for a connection's message.
    std::chrono::milliseconds read = std::chrono::seconds(2);
  };

  // Called on the guard's own thread with each later launch it took.
  using OnLaunch = std::function<void(Launch)>;

  enum class Role {
    Instance,    // this process is the one instance: `guard` holds the lock
    HandedOver,  // the running program took this launch: end, status 0
    Unanswered,  // another holds the lock but took no launch in time: end, status 1
    Unguarded,   // no lock can be had in the data folder: run without a guard
  };
  struct Claim {
    Role role;
    std::unique_ptr<InstanceGuard> guard;  // for Role::Instance
  };

  // Takes the lock, or hands `launch` to the process that holds it. Every
  // role but Instance was explained on one diagnostic line.
  static Claim claim(const Places& places, const Launch& launch, OnLaunch on_launch, Timing timing);
  static Claim claim(const Places& places, const Launch& launch, OnLaunch on_launch) {
    return claim(places, launch, std::move(on_launch), Timing{});
  }

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // Where later launches reach this one (empty when they cannot).
  const fs::path& socket_path() const { return socket_path_; }
  // Gives up the lock and the socket, so that a program started in this
  // one's place becomes the instance.
  void release();

 private:
  InstanceGuard(UniqueFd lock, OnLaunch on_launch, Timing timing);
  // Listens at `socket_path` and records it in the lock file; a failure
  // leaves later launches unable to reach this one (and says so).
  void listen(const fs::path& socket_path);
  void release_socket();
  void serve();

  UniqueFd lock_;
  OnLaunch on_launch_;
  Timing timing_;
  UniqueFd listen_;
  UniqueFd stop_;  // an eventfd: readable once the listener is to end
  fs::path socket_path_;
  std::thread listener_;
};

// The socket's file name for a data folder: its own for every folder, and
// short, so that it fits a socket address in any sensible runtime folder.
std::string socket_name(const fs::path& data_dir);

}  // namespace platform::gtk

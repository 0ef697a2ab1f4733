#pragma once
// One running program per user. The first launch takes a lock in a private
// per-user folder and listens on a Unix socket beside it; a later launch
// finds the lock taken, hands its arguments to the first through the socket
// and ends. Only a peer running as the same user is listened to.
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "files/files.h"

namespace platform::gtk {

namespace fs = std::filesystem;

// What a later launch passes on.
struct Launch {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const Launch&, const Launch&) = default;
};

// The per-user folder for the lock, the socket and the tray image:
// $XDG_RUNTIME_DIR/<identifier> when XDG_RUNTIME_DIR is an absolute folder,
// else /tmp/<identifier>-<uid>. Created with mode 0700 and refused unless it
// is a real folder owned by this user that nobody else may enter.
Result<fs::path> runtime_dir(const files::EnvLookup& env);
// The same check for a given folder, creating it (not its parents) when
// missing.
Result<fs::path> private_dir(const fs::path& dir);

class InstanceGuard {
 public:
  struct Timing {
    // How long a later launch keeps trying to reach a first one that holds
    // the lock but is not listening yet, and then waits for its answer.
    std::chrono::milliseconds connect = std::chrono::seconds(5);
    std::chrono::milliseconds answer = std::chrono::seconds(5);
  };

  // Takes the lock in `dir` and listens: this process is the one instance.
  // When another process holds the lock, it is handed `launch` and the
  // result is nullptr: this process should end.
  static Result<std::unique_ptr<InstanceGuard>> claim(const fs::path& dir, const Launch& launch,
                                                      Timing timing);
  static Result<std::unique_ptr<InstanceGuard>> claim(const fs::path& dir, const Launch& launch) {
    return claim(dir, launch, Timing{});
  }

  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // The listening socket, to watch for readability; it never blocks.
  int fd() const { return listen_fd_; }
  // Takes one waiting launch off the socket and answers it. None when
  // nothing was waiting or the peer was refused (another user, a malformed
  // or oversized message); the reason goes to the diagnostic line.
  std::optional<Launch> accept_one();
  // Gives up the lock and the socket, so that a program started in this
  // one's place becomes the instance.
  void release();

 private:
  InstanceGuard(int lock_fd, int listen_fd, fs::path socket_path);

  int lock_fd_ = -1;
  int listen_fd_ = -1;
  fs::path socket_path_;
};

}  // namespace platform::gtk

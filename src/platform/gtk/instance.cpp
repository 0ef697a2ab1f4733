#include "platform/gtk/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "common/diag.h"
#include "config/config.h"
#include "json/json.h"

namespace platform::gtk {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// A launch message is a few paths; anything larger is not one of ours.
constexpr size_t kMaxMessage = 64 * 1024;
constexpr std::string_view kAnswer = "ok";
// How long the running instance waits for a launch message on a connection
// it accepted; the loop it runs on must not stall behind a silent peer.
constexpr auto kReadLimit = 1s;

std::string errno_text(int err) {
  return std::strerror(err);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.size() >= sizeof(addr.sun_path)) {
    return Err("The folder for Quillory's single-instance socket has too long a path.");
  }
  std::memcpy(addr.sun_path, p.data(), p.size());
  return addr;
}

// The user id of the process at the other end of a Unix socket.
std::optional<uid_t> peer_uid(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return std::nullopt;
  return cred.uid;
}

// Reads until the peer closes its side, at most `cap` bytes, giving up at
// the deadline.
Result<std::string> read_to_end(int fd, size_t cap, Clock::time_point deadline) {
  std::string out;
  char buf[4096];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return Err("the other side did not finish in time");
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return Err(errno_text(errno));
    }
    if (ready == 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return Err(errno_text(errno));
    }
    if (n == 0) return out;
    if (out.size() + static_cast<size_t>(n) > cap) return Err("the message is too long");
    out.append(buf, static_cast<size_t>(n));
  }
}

Result<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err(errno_text(errno));
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

std::string launch_message(const Launch& launch) {
  std::vector<json::Value> args;
  for (const auto& a : launch.args) args.emplace_back(a);
  return json::to_string(json::Value::object(
      {{"args", json::Value::array(std::move(args))}, {"cwd", json::Value(launch.cwd)}}));
}

std::optional<Launch> read_launch(std::string_view text) {
  auto v = json::parse(text);
  if (!v || !v->is_object()) return std::nullopt;
  Launch out;
  auto cwd = (*v)["cwd"].as_string();
  if (!cwd || !(*v)["args"].is_array()) return std::nullopt;
  out.cwd = std::string(*cwd);
  for (const auto& a : (*v)["args"].as_array()) {
    auto s = a.as_string();
    if (!s) return std::nullopt;
    out.args.emplace_back(*s);
  }
  return out;
}

// Hands `launch` to the instance listening at `addr` and waits for its
// answer. An error before the message went out is `Unreachable`.
enum class Send { Done, Unreachable };
Result<Send> send_launch(const sockaddr_un& addr, const Launch& launch,
                         Clock::time_point deadline) {
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return Err(errno_text(errno));
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return Send::Unreachable;
  }
  // The socket sits in our private folder, but make sure all the same that
  // the one answering is us.
  if (peer_uid(s.get()) != ::getuid()) {
    return Err("the single-instance socket belongs to another user");
  }
  TRY(write_all(s.get(), launch_message(launch)));
  ::shutdown(s.get(), SHUT_WR);
  auto answer = read_to_end(s.get(), 64, deadline);
  if (!answer) return Err(fmt::format("the running Quillory did not answer: {}", answer.error()));
  if (*answer != kAnswer) return Err("the running Quillory gave an unexpected answer");
  return Send::Done;
}

Result<int> listen_at(const fs::path& socket_path) {
  const sockaddr_un addr = TRY(socket_address(socket_path));
  // Left behind by an instance that ended without cleaning up; we hold the
  // lock, so nobody else is listening there.
  ::unlink(socket_path.c_str());
  Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (s.get() < 0) return Err(errno_text(errno));
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(s.get(), 16) != 0) {
    return Err(errno_text(errno));
  }
  return s.release();
}

}  // namespace

Result<fs::path> private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Err(fmt::format("cannot create {}: {}", dir.string(), errno_text(errno)));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    return Err(fmt::format("cannot look at {}: {}", dir.string(), errno_text(errno)));
  }
  if (!S_ISDIR(st.st_mode)) return Err(fmt::format("{} is not a folder", dir.string()));
  if (st.st_uid != ::getuid()) return Err(fmt::format("{} belongs to another user", dir.string()));
  if ((st.st_mode & 077) != 0) {
    return Err(fmt::format("{} is open to other users", dir.string()));
  }
  return dir;
}

Result<fs::path> runtime_dir(const files::EnvLookup& env) {
  const std::string id(config::IDENTIFIER);
  if (auto run = env("XDG_RUNTIME_DIR"); run && !run->empty() && fs::path(*run).is_absolute()) {
    return private_dir(fs::path(*run) / id);
  }
  return private_dir(fs::path("/tmp") / fmt::format("{}-{}", id, ::getuid()));
}

InstanceGuard::InstanceGuard(int lock_fd, int listen_fd, fs::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceGuard::~InstanceGuard() {
  release();
}

Result<std::unique_ptr<InstanceGuard>> InstanceGuard::claim(const fs::path& dir,
                                                            const Launch& launch, Timing timing) {
  const fs::path lock_path = dir / "instance.lock";
  const fs::path socket_path = dir / "instance.sock";
  const sockaddr_un addr = TRY(socket_address(socket_path));
  Fd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (lock.get() < 0) {
    return Err(fmt::format("cannot open {}: {}", lock_path.string(), errno_text(errno)));
  }

  const auto connect_deadline = Clock::now() + timing.connect;
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      const int listen_fd = TRY(listen_at(socket_path));
      return std::unique_ptr<InstanceGuard>(
          new InstanceGuard(lock.release(), listen_fd, socket_path));
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      return Err(fmt::format("cannot lock {}: {}", lock_path.string(), errno_text(errno)));
    }
    // Another process holds the lock. It may still be starting (not
    // listening yet) or just ending (about to free the lock): try both
    // until one works.
    const Send sent = TRY(send_launch(addr, launch, Clock::now() + timing.answer));
    if (sent == Send::Done) return std::unique_ptr<InstanceGuard>();
    if (Clock::now() >= connect_deadline) {
      return Err("another Quillory holds the lock but does not listen");
    }
    std::this_thread::sleep_for(50ms);
  }
}

std::optional<Launch> InstanceGuard::accept_one() {
  if (listen_fd_ < 0) return std::nullopt;
  Fd c(::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC));
  if (c.get() < 0) return std::nullopt;
  const auto uid = peer_uid(c.get());
  if (uid != ::getuid()) {
    diag::say("instance: refused a launch message from another user");
    return std::nullopt;
  }
  auto text = read_to_end(c.get(), kMaxMessage, Clock::now() + kReadLimit);
  if (!text) {
    diag::say("instance: launch message: {}", text.error());
    return std::nullopt;
  }
  auto launch = read_launch(*text);
  if (!launch) {
    diag::say("instance: launch message: not readable");
    return std::nullopt;
  }
  (void)write_all(c.get(), kAnswer);
  return launch;
}

void InstanceGuard::release() {
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
    ::unlink(socket_path_.c_str());
  }
  if (lock_fd_ >= 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
  }
}

}  // namespace platform::gtk

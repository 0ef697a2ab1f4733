#include "platform/gtk/instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <expected>
#include <system_error>

#include "common/diag.h"
#include "files/held.h"
#include "json/json.h"
#include "rt/rt.h"

namespace platform::gtk {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::string_view kLockFile = "instance.lock";
// A launch message is a few paths; anything larger is not one of ours.
constexpr size_t kMaxMessage = 64 * 1024;
// The recorded socket path is one path.
constexpr size_t kMaxRecord = 4096;
constexpr std::string_view kAnswer = "ok";
// Connections the listener reads at once; more wait in the backlog.
constexpr size_t kMaxPeers = 16;

// Why one attempt failed, for the single diagnostic line of a launch that
// gives up (never shown to the user).
using Attempt = std::expected<void, std::string>;

std::unexpected<std::string> why(std::string_view what) {
  return std::unexpected(fmt::format("{}: {}", what, std::strerror(errno)));
}

std::optional<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& p = path.native();
  if (p.empty() || p.size() >= sizeof(addr.sun_path)) return std::nullopt;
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

Attempt write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return why("send");
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Reads until the peer closes its side, at most `cap` bytes, giving up at
// the deadline.
std::expected<std::string, std::string> read_to_end(int fd, size_t cap,
                                                    Clock::time_point deadline) {
  std::string out;
  char buf[512];
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= 0ms) return std::unexpected("no answer in time");
    pollfd p{.fd = fd, .events = POLLIN, .revents = 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) return why("poll");
    if (ready <= 0) continue;
    const ssize_t n = ::recv(fd, buf, sizeof(buf), MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return why("recv");
    }
    if (n == 0) return out;
    if (out.size() + static_cast<size_t>(n) > cap) return std::unexpected("too long an answer");
    out.append(buf, static_cast<size_t>(n));
  }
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

// The socket path the running program wrote into the lock file.
std::expected<fs::path, std::string> recorded_socket(int lock_fd) {
  std::string text(kMaxRecord, '\0');
  const ssize_t n = ::pread(lock_fd, text.data(), text.size(), 0);
  if (n < 0) return why("reading the lock file");
  text.resize(static_cast<size_t>(n));
  if (text.empty()) return std::unexpected("the running program is not listening yet");
  const fs::path path(text);
  if (!path.is_absolute() || !socket_address(path)) {
    return std::unexpected("the lock file names no socket");
  }
  return path;
}

// One attempt at handing `launch` to the program that holds the lock: to the
// socket it recorded, answered before the deadline.
Attempt hand_over(int lock_fd, const Launch& launch, Clock::time_point deadline) {
  auto path = recorded_socket(lock_fd);
  if (!path) return std::unexpected(path.error());
  const sockaddr_un addr = *socket_address(*path);
  UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!s) return why("socket");
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0) {
    return why(fmt::format("connecting to {}", path->string()));
  }
  // The socket sits in a private folder, but make sure all the same that
  // the one answering is us.
  if (peer_uid(s.get()) != ::getuid()) {
    return std::unexpected(fmt::format("{} belongs to another user", path->string()));
  }
  if (auto sent = write_all(s.get(), launch_message(launch)); !sent) return sent;
  ::shutdown(s.get(), SHUT_WR);
  auto answer = read_to_end(s.get(), kAnswer.size() + 16, deadline);
  if (!answer) return std::unexpected(answer.error());
  if (*answer != kAnswer) return std::unexpected("an unexpected answer");
  return {};
}

// FNV-1a: a stable short name for a path, not a secret.
uint64_t fnv1a(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  return h;
}

}  // namespace

std::string socket_name(const fs::path& data_dir) {
  return fmt::format("instance-{:016x}.sock", fnv1a(data_dir.lexically_normal().native()));
}

// ---- claiming ----

InstanceGuard::Claim InstanceGuard::claim(const Places& places, const Launch& launch,
                                          OnLaunch on_launch, Timing timing) {
  // Owner-only, made so when found open, whichever way it is reached; one
  // of another user is refused and holds no lock of ours.
  const fs::path lock_path = places.data_dir / kLockFile;
  const auto data = files::Held::top(places.data_dir, files::Make::Yes);
  if (!data) {
    diag::say("instance: cannot open {}: {}; running without the single-instance guard",
              lock_path.string(), data.error().error.message());
    return {.role = Role::Unguarded, .guard = nullptr};
  }
  if (auto own = data->keep_private(); !own) {
    diag::say(
        "instance: {} is not yours to keep your data in: {}; running without the "
        "single-instance guard",
        places.data_dir.string(), own.error().message());
    return {.role = Role::Unguarded, .guard = nullptr};
  }
  UniqueFd lock(::openat(data->fd(), std::string(kLockFile).c_str(),
                         O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!lock) {
    // The data folder offers no lock (it cannot be written, say): nothing
    // tells whether another program runs on it.
    diag::say("instance: cannot open {}: {}; running without the single-instance guard",
              lock_path.string(), std::strerror(errno));
    return {.role = Role::Unguarded, .guard = nullptr};
  }

  const auto deadline = Clock::now() + timing.hand_over;
  std::string last = "no attempt";
  for (;;) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) {
      // A socket recorded by a program that ended without cleaning up is
      // no longer anybody's.
      [[maybe_unused]] const int cleared = ::ftruncate(lock.get(), 0);
      std::unique_ptr<InstanceGuard> guard(
          new InstanceGuard(std::move(lock), std::move(on_launch), timing));
      auto dir = places.socket_dir ? places.socket_dir() : std::nullopt;
      if (dir) guard->listen(*dir / socket_name(places.data_dir));
      return {.role = Role::Instance, .guard = std::move(guard)};
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      diag::say("instance: cannot lock {}: {}; running without the single-instance guard",
                lock_path.string(), std::strerror(errno));
      return {.role = Role::Unguarded, .guard = nullptr};
    }
    // Another process holds the lock. It may still be starting (not
    // listening yet) or just ending (about to free the lock): try both until
    // one works.
    auto sent = hand_over(lock.get(), launch, deadline);
    if (sent) return {.role = Role::HandedOver, .guard = nullptr};
    last = sent.error();
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(50ms);
  }
  diag::say("instance: another Quillory holds {} but took no launch ({}); this launch ends",
            lock_path.string(), last);
  return {.role = Role::Unanswered, .guard = nullptr};
}

InstanceGuard::InstanceGuard(UniqueFd lock, OnLaunch on_launch, Timing timing)
    : lock_(std::move(lock)), on_launch_(std::move(on_launch)), timing_(timing) {}

InstanceGuard::~InstanceGuard() {
  release();
}

void InstanceGuard::listen(const fs::path& socket_path) {
  const auto fail = [&](std::string_view what) {
    diag::say("instance: cannot listen at {}: {}; later launches cannot reach this one",
              socket_path.string(), what);
  };
  const auto addr = socket_address(socket_path);
  if (!addr) return fail("the path is too long for a socket");
  // Left behind by an instance that ended without cleaning up; we hold the
  // lock, so nobody else is listening there.
  ::unlink(socket_path.c_str());
  UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!s) return fail(std::strerror(errno));
  if (::bind(s.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0 ||
      ::listen(s.get(), 16) != 0) {
    return fail(std::strerror(errno));
  }
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop) return fail(std::strerror(errno));
  // Later launches find the socket through the lock file.
  const std::string& record = socket_path.native();
  if (::ftruncate(lock_.get(), 0) != 0 || ::pwrite(lock_.get(), record.data(), record.size(), 0) !=
                                              static_cast<ssize_t>(record.size())) {
    ::unlink(socket_path.c_str());
    return fail(std::strerror(errno));
  }
  listen_ = std::move(s);
  stop_ = std::move(stop);
  socket_path_ = socket_path;
  try {
    listener_ = std::thread([this] { rt::guarded("instance", [this] { serve(); }); });
  } catch (const std::system_error& e) {
    release_socket();
    fail(e.what());
  }
}

void InstanceGuard::release() {
  if (listener_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(stop_.get(), &one, sizeof(one));
    listener_.join();
  }
  release_socket();
  lock_.reset();
}

void InstanceGuard::release_socket() {
  if (!listen_) return;
  listen_.reset();
  stop_.reset();
  ::unlink(socket_path_.c_str());
  socket_path_.clear();
  // Nobody is to look for it any more.
  [[maybe_unused]] const int cleared = ::ftruncate(lock_.get(), 0);
}

// ---- the listener's thread ----

namespace {

// One connection being read.
struct Peer {
  UniqueFd fd;
  std::string text;
  Clock::time_point deadline;
};

enum class Read { More, Done, Failed };

// Takes what has arrived on `peer`; Done once the peer has closed its side.
Read take(Peer& peer) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::recv(peer.fd.get(), buf, sizeof(buf), MSG_DONTWAIT);
    if (n == 0) return Read::Done;
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Read::More;
      diag::say("instance: launch message: {}", std::strerror(errno));
      return Read::Failed;
    }
    if (peer.text.size() + static_cast<size_t>(n) > kMaxMessage) {
      diag::say("instance: launch message: too long");
      return Read::Failed;
    }
    peer.text.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

// Accepts connections and reads them side by side, each with its own
// deadline, so that neither a silent peer nor a busy main thread holds up a
// launch: the launch is answered here and handed on through `on_launch_`.
void InstanceGuard::serve() {
  std::vector<Peer> peers;
  for (;;) {
    std::vector<pollfd> fds{{.fd = stop_.get(), .events = POLLIN, .revents = 0}};
    const bool accepting = peers.size() < kMaxPeers;
    if (accepting) fds.push_back({.fd = listen_.get(), .events = POLLIN, .revents = 0});
    const size_t first_peer = fds.size();
    for (const auto& p : peers) fds.push_back({.fd = p.fd.get(), .events = POLLIN, .revents = 0});
    int timeout = -1;
    if (!peers.empty()) {
      const auto next = std::min_element(peers.begin(), peers.end(), [](auto& a, auto& b) {
                          return a.deadline < b.deadline;
                        })->deadline;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
      timeout = static_cast<int>(std::max<int64_t>(left.count(), 0));
    }
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
      diag::say("instance: poll: {}; later launches cannot reach this one", std::strerror(errno));
      return;
    }
    if (fds[0].revents != 0) return;

    // Finish or drop the connections that moved or ran out of time.
    std::vector<Peer> kept;
    for (size_t i = 0; i < peers.size(); ++i) {
      Peer& peer = peers[i];
      const Read r = fds[first_peer + i].revents != 0 ? take(peer) : Read::More;
      if (r == Read::More) {
        if (Clock::now() < peer.deadline) {
          kept.push_back(std::move(peer));
        } else {
          diag::say("instance: launch message: none came in time");
        }
        continue;
      }
      if (r == Read::Failed) continue;
      auto launch = read_launch(peer.text);
      if (!launch) {
        diag::say("instance: launch message: not readable");
        continue;
      }
      (void)write_all(peer.fd.get(), kAnswer);
      if (on_launch_) rt::guarded("second launch", [&] { on_launch_(std::move(*launch)); });
    }
    peers = std::move(kept);

    if (!accepting || fds[1].revents == 0) continue;
    while (peers.size() < kMaxPeers) {
      UniqueFd c(::accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!c) break;
      if (peer_uid(c.get()) != ::getuid()) {
        diag::say("instance: refused a launch message from another user");
        continue;
      }
      peers.push_back({.fd = std::move(c), .text = {}, .deadline = Clock::now() + timing_.read});
    }
  }
}

}  // namespace platform::gtk

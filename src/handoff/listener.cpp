// The loopback listener and the reading of the callback request, on plain
// POSIX sockets and poll: every connection is non-blocking, and one poll
// watches the listener, the flow's cancel and every head being read.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "handoff/handoff.h"

namespace handoff {

namespace {

constexpr std::string_view kNotFound =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// How long an answer may take to leave, for a browser that stopped reading.
constexpr auto kWriteLimit = 10s;

std::string errno_text(std::string_view step) {
  return fmt::format("{}: {}", step, std::strerror(errno));
}

Checked<Listener> bind_loopback(uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return Bad(errno_text("socket"));
  // A port left in TIME_WAIT by the last sign-in is free to take again. Never
  // SO_REUSEPORT: that would let another program share the port.
  const int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return Bad(errno_text("setsockopt"));
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    return Bad(errno_text("bind"));
  }
  if (::listen(fd.get(), SOMAXCONN) != 0) return Bad(errno_text("listen"));
  socklen_t len = sizeof addr;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Bad(errno_text("getsockname"));
  }
  return Listener(std::move(fd), ntohs(addr.sin_port));
}

// Writes all of `bytes` while the peer reads, until `deadline`; errors end
// it quietly.
void write_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return;
      pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return;
      continue;
    }
    return;
  }
}

// One connection whose request head is being read.
struct Reading {
  UniqueFd fd;
  std::string head;
  Clock::time_point accepted;
  bool done = false;
};

// Reads what the connection has ready; marks it done at the end of the
// head, at the end of the stream, on an error or when the buffer is full.
void read_some(Reading& r) {
  char buf[4096];
  for (;;) {
    const size_t room = HEAD_BYTES - r.head.size();
    const ssize_t n = ::recv(r.fd.get(), buf, std::min(room, sizeof buf), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      r.done = true;
      return;
    }
    r.head.append(buf, static_cast<size_t>(n));
    if (r.head.size() >= HEAD_BYTES || head_complete(r.head)) {
      r.done = true;
      return;
    }
  }
}

// Errors of accept that concern only the connection it was taking (one
// reset while it waited, for instance): the next one is taken as usual.
bool connection_error(int e) {
  return e == ECONNABORTED || e == EPROTO || e == ENETDOWN || e == ENOPROTOOPT || e == EHOSTDOWN ||
         e == ENONET || e == EHOSTUNREACH || e == EOPNOTSUPP || e == ENETUNREACH || e == EPERM;
}

// The process is out of descriptors or memory for now.
bool out_of_room(int e) {
  return e == EMFILE || e == ENFILE || e == ENOBUFS || e == ENOMEM;
}

// After running out of descriptors with nothing of ours to free, accepting
// rests this long instead of spinning on a listener that stays ready.
constexpr auto kRoomPause = 50ms;

int poll_timeout(Clock::time_point until) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
}

}  // namespace

Checked<Listener> listen(uint16_t preferred) {
  if (auto first = bind_loopback(preferred)) return first;
  return bind_loopback(0);
}

namespace {

// The connections being read, in the order they came. A head is looked at
// as soon as it is complete or its time is up; meanwhile the listener is
// still accepted from, so that connections that say nothing never keep a
// later one waiting.
class Reader {
 public:
  Reader(Listener& listener, const Watch& watch, const Limits& limits, const Claim& claim)
      : listener_(listener),
        watch_(watch),
        limits_(limits),
        claim_(claim),
        cap_(std::max<size_t>(1, limits.connections)) {}

  std::expected<Callback, AcceptFailure> run() {
    std::vector<pollfd> fds;
    for (;;) {
      if (auto ended = watch_.ended()) return std::unexpected(*ended);
      if (auto found = settle()) return std::move(*found);

      const auto now = Clock::now();
      // At the cap with every held connection still young, the listener is
      // left alone until the first of them may be dropped.
      Clock::time_point wake = watch_.deadline;
      bool accepting = now >= paused_until_;
      if (!accepting) wake = std::min(wake, paused_until_);
      if (accepting && held_.size() >= cap_ && victim(now) == npos) {
        accepting = false;
        for (const auto& r : held_) wake = std::min(wake, r.accepted + limits_.grace);
      }
      fds.clear();
      fds.push_back({.fd = watch_.cancel != nullptr ? watch_.cancel->fd() : -1,
                     .events = POLLIN,
                     .revents = 0});
      fds.push_back({.fd = accepting ? listener_.fd() : -1, .events = POLLIN, .revents = 0});
      for (const auto& r : held_) {
        fds.push_back({.fd = r.fd.get(), .events = POLLIN, .revents = 0});
        wake = std::min(wake, r.accepted + limits_.head);
      }
      const int ready = ::poll(fds.data(), fds.size(), poll_timeout(wake));
      if (ready < 0 && errno != EINTR) return std::unexpected(Detail{errno_text("poll")});
      if (ready <= 0) continue;

      for (size_t i = 0; i < held_.size(); ++i) {
        if (fds[i + 2].revents != 0) read_some(held_[i]);
      }
      if (auto found = settle()) return std::move(*found);
      if (fds[1].revents != 0) {
        if (auto failed = accept_some()) return std::unexpected(std::move(*failed));
      }
    }
  }

 private:
  static constexpr size_t npos = static_cast<size_t>(-1);

  // Looks at every head that is complete or out of time, in the order the
  // connections came: anything but the callback is answered 404, a callback
  // the claim turns away was answered by it. Each is done with on its own;
  // the others go on being read.
  std::optional<std::expected<Callback, AcceptFailure>> settle() {
    const auto now = Clock::now();
    for (size_t i = 0; i < held_.size();) {
      Reading& r = held_[i];
      if (!r.done && now < r.accepted + limits_.head) {
        ++i;
        continue;
      }
      auto target = request_target(r.head);
      if (!target || !is_callback(*target)) {
        drop(i);
        continue;
      }
      auto query = callback_query(*target);
      if (!query) return std::unexpected(AcceptFailure(std::move(query).error()));
      Connection connection(std::move(r.fd));
      held_.erase(held_.begin() + static_cast<ptrdiff_t>(i));
      if (!claim_ || claim_(connection, *query)) {
        return Callback{.connection = std::move(connection), .query = std::move(*query)};
      }
    }
    return std::nullopt;
  }

  // Takes what waits, a batch at a time. At the cap a connection is taken
  // only when a held one may make room for it, and that one goes only once
  // the new one is in hand: a listener that turned out to have nothing
  // waiting costs nobody their place.
  std::optional<Detail> accept_some() {
    for (size_t n = 0; n < cap_; ++n) {
      const auto now = Clock::now();
      const size_t room = held_.size() >= cap_ ? victim(now) : npos;
      if (held_.size() >= cap_ && room == npos) return std::nullopt;
      UniqueFd fd(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        const int e = errno;
        if (e == EAGAIN || e == EWOULDBLOCK) return std::nullopt;
        if (e == EINTR || connection_error(e)) continue;
        if (out_of_room(e)) {
          // Our own descriptors are what the next one needs.
          if (const size_t v = victim(now); v != npos) {
            drop(v);
            continue;
          }
          paused_until_ = now + kRoomPause;
          return std::nullopt;
        }
        return Detail{errno_text("accept")};
      }
      held_.push_back({.fd = std::move(fd), .head = {}, .accepted = now, .done = false});
      read_some(held_.back());
      if (room != npos) drop(room);
    }
    return std::nullopt;
  }

  // The held connection to drop for a newer one: none younger than the
  // grace, none whose head is already in; of the rest the one that sent the
  // fewest bytes for its age, the oldest of equals.
  size_t victim(Clock::time_point now) const {
    size_t best = npos;
    int64_t best_bytes = 0;
    int64_t best_age = 0;
    for (size_t i = 0; i < held_.size(); ++i) {
      const Reading& r = held_[i];
      const auto age = now - r.accepted;
      if (r.done || age < limits_.grace) continue;
      const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(age).count() + 1;
      const auto bytes = static_cast<int64_t>(r.head.size());
      // bytes / micros < best_bytes / best_age, without dividing.
      if (best == npos || bytes * best_age < best_bytes * micros ||
          (bytes * best_age == best_bytes * micros && r.accepted < held_[best].accepted)) {
        best = i;
        best_bytes = bytes;
        best_age = micros;
      }
    }
    return best;
  }

  // Answers the connection 404 as far as its buffer takes it at once, and
  // closes it.
  void drop(size_t i) {
    write_all(held_[i].fd.get(), kNotFound, Clock::now());
    held_.erase(held_.begin() + static_cast<ptrdiff_t>(i));
  }

  Listener& listener_;
  const Watch& watch_;
  const Limits& limits_;
  const Claim& claim_;
  const size_t cap_;
  std::vector<Reading> held_;
  Clock::time_point paused_until_{};
};

}  // namespace

std::expected<Callback, AcceptFailure> accept_callback(Listener& listener, const Watch& watch,
                                                       const Limits& limits, const Claim& claim) {
  return Reader(listener, watch, limits, claim).run();
}

void answer_browser(Connection& connection, std::string_view body) {
  const std::string head = fmt::format(
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
      "Content-Length: {}\r\nConnection: close\r\n\r\n",
      body.size());
  const auto deadline = Clock::now() + kWriteLimit;
  write_all(connection.fd(), head, deadline);
  write_all(connection.fd(), body, deadline);
  ::shutdown(connection.fd(), SHUT_WR);
  connection.close();
}

}  // namespace handoff

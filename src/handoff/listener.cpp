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
  Clock::time_point deadline;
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
    for (;;) {
      if (auto ended = watch_.ended()) return std::unexpected(*ended);
      if (auto found = settle()) return std::move(*found);

      std::vector<pollfd> fds;
      fds.push_back({.fd = watch_.cancel != nullptr ? watch_.cancel->fd() : -1,
                     .events = POLLIN,
                     .revents = 0});
      fds.push_back({.fd = listener_.fd(), .events = POLLIN, .revents = 0});
      Clock::time_point wake = watch_.deadline;
      for (const auto& r : held_) {
        fds.push_back({.fd = r.fd.get(), .events = POLLIN, .revents = 0});
        wake = std::min(wake, r.deadline);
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
  // Looks at every head that is complete or out of time, in the order the
  // connections came: anything but the callback is answered 404, a callback
  // the claim turns away was answered by it. Each is done with on its own;
  // the others go on being read.
  std::optional<std::expected<Callback, AcceptFailure>> settle() {
    const auto now = Clock::now();
    for (size_t i = 0; i < held_.size();) {
      Reading& r = held_[i];
      if (!r.done && now < r.deadline) {
        ++i;
        continue;
      }
      auto target = request_target(r.head);
      if (!target || !is_callback(*target)) {
        write_all(r.fd.get(), kNotFound, now + kWriteLimit);
        held_.erase(held_.begin() + static_cast<ptrdiff_t>(i));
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

  // Accepts what waits, a batch at a time. At the cap the oldest connection
  // that has sent nothing yet (else the oldest still being read) makes room.
  std::optional<Detail> accept_some() {
    for (size_t n = 0; n < cap_; ++n) {
      if (held_.size() >= cap_ && !drop_one()) return std::nullopt;
      UniqueFd fd(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (!fd) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
        return Detail{errno_text("accept")};
      }
      held_.push_back({.fd = std::move(fd), .head = {}, .deadline = Clock::now() + limits_.head});
      read_some(held_.back());
    }
    return std::nullopt;
  }

  bool drop_one() {
    auto victim =
        std::ranges::find_if(held_, [](const Reading& r) { return !r.done && r.head.empty(); });
    if (victim == held_.end()) {
      victim = std::ranges::find_if(held_, [](const Reading& r) { return !r.done; });
    }
    if (victim == held_.end()) return false;
    write_all(victim->fd.get(), kNotFound, Clock::now() + kWriteLimit);
    held_.erase(victim);
    return true;
  }

  Listener& listener_;
  const Watch& watch_;
  const Limits& limits_;
  const Claim& claim_;
  const size_t cap_;
  std::vector<Reading> held_;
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

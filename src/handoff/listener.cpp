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

std::expected<Callback, AcceptFailure> accept_callback(Listener& listener, const Watch& watch,
                                                       const Limits& limits) {
  std::vector<Reading> reading;
  for (;;) {
    if (auto ended = watch.ended()) return std::unexpected(*ended);

    // Heads that are complete, or whose time is up, are looked at in the
    // order their connections came.
    const auto now = Clock::now();
    for (auto it = reading.begin(); it != reading.end();) {
      if (!it->done && now < it->deadline) {
        ++it;
        continue;
      }
      auto target = request_target(it->head);
      if (!target || !is_callback(*target)) {
        write_all(it->fd.get(), kNotFound, now + kWriteLimit);
        it = reading.erase(it);
        continue;
      }
      auto query = callback_query(*target);
      if (!query) return std::unexpected(std::move(query).error());
      return Callback{.connection = Connection(std::move(it->fd)), .query = std::move(*query)};
    }

    std::vector<pollfd> fds;
    fds.push_back(
        {.fd = watch.cancel != nullptr ? watch.cancel->fd() : -1, .events = POLLIN, .revents = 0});
    const bool room = reading.size() < std::max<size_t>(1, limits.connections);
    fds.push_back({.fd = room ? listener.fd() : -1, .events = POLLIN, .revents = 0});
    Clock::time_point wake = watch.deadline;
    for (const auto& r : reading) {
      fds.push_back({.fd = r.fd.get(), .events = POLLIN, .revents = 0});
      wake = std::min(wake, r.deadline);
    }
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout(wake));
    if (ready < 0 && errno != EINTR) return std::unexpected(Detail{errno_text("poll")});
    if (ready <= 0) continue;

    for (size_t i = 0; i < reading.size(); ++i) {
      if (fds[i + 2].revents != 0) read_some(reading[i]);
    }
    if (room && fds[1].revents != 0) {
      for (;;) {
        UniqueFd fd(::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!fd) {
          if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
          return std::unexpected(Detail{errno_text("accept")});
        }
        reading.push_back(
            {.fd = std::move(fd), .head = {}, .deadline = Clock::now() + limits.head});
        read_some(reading.back());
        if (reading.size() >= std::max<size_t>(1, limits.connections)) break;
      }
    }
  }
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

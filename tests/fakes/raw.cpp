/*
 * Talks HTTP over a bare loopback socket and takes the answer apart by hand. raw_get() shows the
 * usual order: open a Raw, check connected(), send the request, read_to_end() until the peer
 * closes, then parse_answer(). Failures come back as false or an empty optional, not as
 * exceptions.
 */
#include "fakes/raw.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <utility>

namespace fakes {

Raw::Raw(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) close();
}

Raw::~Raw() {
  close();
}

// Leaves -1 behind, so the destructor of the moved-from object does not close the descriptor a
// second time.
Raw::Raw(Raw&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

bool Raw::send(std::string_view bytes) {
  while (!bytes.empty()) {
    // The kernel may take only part of the bytes, so the loop goes on with the rest. MSG_NOSIGNAL
    // makes a write to a closed peer return an error instead of raising SIGPIPE, which would end
    // the test process.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::optional<std::string> Raw::read_to_end(std::chrono::milliseconds limit,
                                            const std::atomic<bool>* stop) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::string out;
  char buf[4096];
  while (fd_ >= 0) {
    if (stop != nullptr && stop->load()) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
    // Waits in slices of 50 ms, so the stop flag and the deadline are checked again even when
    // nothing arrives. When either ends the wait, the bytes read so far are dropped.
    if (::poll(&p, 1, 50) <= 0) continue;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;  // closed (or reset): what came is the answer
    out.append(buf, static_cast<size_t>(n));
  }
  return std::nullopt;
}

void Raw::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

Answer parse_answer(std::string_view raw) {
  Answer a;
  const size_t end = raw.find("\r\n\r\n");
  // Without a blank line, end is npos: the whole input becomes the head and the body stays empty.
  a.head = std::string(raw.substr(0, end));
  if (end != std::string_view::npos) a.body = std::string(raw.substr(end + 4));
  // "HTTP/1.1 200 OK"
  const size_t space = a.head.find(' ');
  // atoi stops at the first character that is no digit, so "HTTP/1.1 200 OK" gives 200. A head
  // without a space leaves the status 0.
  if (space != std::string::npos) a.status = std::atoi(a.head.c_str() + space + 1);
  return a;
}

std::optional<std::string> header_of(const Answer& answer, std::string_view name) {
  // Starting at the first line break skips the status line.
  size_t at = answer.head.find("\r\n");
  while (at != std::string::npos) {
    const size_t start = at + 2;
    const size_t end = answer.head.find("\r\n", start);
    const std::string_view line =
        std::string_view(answer.head).substr(start, end == std::string::npos ? end : end - start);
    const size_t colon = line.find(':');
    // Requiring the colon right at the name's length rules out longer and shorter names, and keeps
    // std::equal inside the line.
    if (colon == name.size() &&
        std::equal(name.begin(), name.end(), line.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) ==
                 std::tolower(static_cast<unsigned char>(b));
        })) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      return std::string(value);
    }
    at = end;
  }
  return std::nullopt;
}

std::optional<Answer> raw_get(int port, std::string_view target, std::chrono::milliseconds limit) {
  Raw raw(port);
  if (!raw.connected()) return std::nullopt;
  // Connection: close matters here: read_to_end() returns an answer only once the peer closes, so
  // a connection kept alive could run into the limit.
  if (!raw.send("GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                std::to_string(port) + "\r\nConnection: close\r\n\r\n")) {
    return std::nullopt;
  }
  auto got = raw.read_to_end(limit);
  if (!got) return std::nullopt;
  return parse_answer(*got);
}

}  // namespace fakes

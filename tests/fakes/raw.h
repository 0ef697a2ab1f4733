#pragma once
// A plain TCP client for talking to the hand-off listener the way browsers
// (and worse) do: any bytes, in any pieces, at any pace. Every read has a
// deadline.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fakes {

using namespace std::chrono_literals;

class Raw {
 public:
  // Connected to 127.0.0.1:port, or not (see connected()).
  explicit Raw(int port);
  ~Raw();
  Raw(Raw&& other) noexcept;
  Raw& operator=(Raw&&) = delete;
  Raw(const Raw&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::string_view bytes);
  // Everything until the peer closes; none when the deadline (or `stop`)
  // comes first.
  std::optional<std::string> read_to_end(std::chrono::milliseconds limit = 10s,
                                         const std::atomic<bool>* stop = nullptr);
  void close();

 private:
  int fd_ = -1;
};

// An HTTP answer as the wire carried it.
struct Answer {
  int status = 0;
  std::string head;  // status line and headers, without the blank line
  std::string body;
};
Answer parse_answer(std::string_view raw);
// The first header of that name (compared without regard to case), as sent.
std::optional<std::string> header_of(const Answer& answer, std::string_view name);

// One HTTP GET of `target` on a fresh connection: the answer, or none.
std::optional<Answer> raw_get(int port, std::string_view target,
                              std::chrono::milliseconds limit = 10s);

}  // namespace fakes

// The ChatGPT link after the service refused it for an assistant request:
// the link's status as the service reports it now decides whether the link
// is dropped, rewritten or left alone.
#include <chrono>

#include "auth/auth.h"
#include "common/clock.h"

namespace auth {

namespace {

using Clock = std::chrono::steady_clock;

// The body of a 2xx answer, up to `cap`; none when it breaks off, runs out
// of time or goes over.
std::optional<std::string> read_body(net::Stream& s, Clock::time_point deadline, size_t cap) {
  std::string body;
  for (;;) {
    auto next = s.next(deadline);
    if (!next) return std::nullopt;
    switch (next->step) {
      case net::Stream::Step::Chunk:
        if (next->bytes.size() > cap - body.size()) return std::nullopt;
        body.append(next->bytes);
        break;
      case net::Stream::Step::End:
        return body;
      case net::Stream::Step::Head:
      case net::Stream::Step::Woken:
        break;
    }
  }
}

}  // namespace

void Auth::refresh_chatgpt() {
  const auto link = load_link();
  if (!link) return;
  net::Request request{.url = site_ + "/api/app/chatgpt/status"};
  request.bearer(link->token);
  const auto deadline = Clock::now() + limits_.request_timeout;
  auto opened = net::Stream::open(*client_, std::move(request));
  if (!opened) return;
  net::Stream& s = **opened;
  auto head = s.next(deadline);
  while (head && head->step == net::Stream::Step::Woken) head = s.next(deadline);
  // Not sent, or no answer in time: nothing changes.
  if (!head) return;

  // From the head on, the answer is applied to the link as it stands under
  // the lock, its body read there too.
  auto guard = lock_.lock();
  // The link may have been replaced while the question was out (a new
  // sign-in): the answer is about the token asked about, and a newer link
  // is not this answer's to drop or to overwrite.
  const auto stored = load_link();
  if (!stored || stored->token != link->token) return;
  const int status = s.head().status;
  if (status == 401) {
    forget_link();
    return;
  }
  if (status < 200 || status > 299) return;
  const auto body = read_body(s, deadline, limits_.status_cap);
  if (!body) return;
  const auto site = read_site_status(std::string_view(*body));
  if (!site) return;
  if (site->email == stored->email && site->name == stored->name &&
      site->sharing == stored->sharing) {
    return;
  }
  // A failed save prints its own line; the link stays as it was.
  (void)save_link({.token = stored->token,
                   .email = site->email,
                   .name = site->name,
                   .sharing = site->sharing,
                   .saved_at = unix_now()});
}

}  // namespace auth

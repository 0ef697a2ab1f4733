// The ChatGPT link after the service refused it for an assistant request:
// the link's status as the service reports it now decides whether the link
// is dropped, rewritten or left alone.
#include <chrono>

#include "auth/auth.h"
#include "common/clock.h"

namespace auth {

void Auth::refresh_chatgpt() {
  const auto link = load_link();
  if (!link) return;
  net::Request request{.url = site_ + "/api/app/chatgpt/status"};
  request.bearer(link->token);
  const auto deadline = std::chrono::steady_clock::now() + limits_.request_timeout;
  auto opened = net::Stream::open(*client_, std::move(request));
  if (!opened) return;
  net::Stream& s = **opened;
  // Not sent, or no answer in time: nothing changes.
  if (!s.read_head(deadline)) return;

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
  // A body that breaks off, runs out of time or goes over the cap changes
  // nothing either.
  const auto body = s.read_body(deadline, limits_.status_cap);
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

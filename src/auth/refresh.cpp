// The ChatGPT link after the service refused it for an assistant request:
// the link's status as the service reports it now decides whether the link
// is dropped, rewritten or left alone.
#include "auth/auth.h"
#include "common/clock.h"

namespace auth {

namespace {

// Takes the lock once the answer's head is there and keeps it while the
// body is read, so that what the answer says is applied to the link as it
// stands under the lock. Only a 2xx body is read, and only up to a cap.
class StatusRead final : public net::BodySink {
 public:
  StatusRead(rt::FifoMutex& lock, size_t cap) : lock_(lock), cap_(cap) {}

  net::Stop head(const net::Head& head) override {
    guard_.emplace(lock_.lock());
    status_ = head.status;
    if (head.status < 200 || head.status > 299) return "no body wanted";
    return std::nullopt;
  }
  net::Stop chunk(std::string_view bytes) override {
    if (bytes.size() > cap_ - body_.size()) return "the status is too large";
    body_.append(bytes);
    return std::nullopt;
  }

  std::optional<int> status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  rt::FifoMutex& lock_;
  size_t cap_;
  std::optional<rt::FifoMutex::Guard> guard_;
  std::optional<int> status_;
  std::string body_;
};

}  // namespace

void Auth::refresh_chatgpt() {
  const auto link = load_link();
  if (!link) return;
  StatusRead read(lock_, limits_.status_cap);
  net::Request request{
      .url = site_ + "/api/app/chatgpt/status", .timeout = limits_.request_timeout, .sink = &read};
  request.bearer(link->token);
  const auto sent = client_->send(request);
  // Not sent, or no answer: the lock was never taken and nothing changes.
  if (!read.status()) return;

  // The link may have been replaced while the question was out (a new
  // sign-in): the answer is about the token that was asked about, and a
  // newer link is not this answer's to drop or to overwrite.
  const auto now_stored = load_link();
  if (!now_stored || now_stored->token != link->token) return;
  const int status = *read.status();
  if (status == 401) {
    forget_link();
    return;
  }
  if (status < 200 || status > 299 || !sent) return;
  const auto site = read_site_status(std::string_view(read.body()));
  if (!site) return;
  if (site->email == now_stored->email && site->name == now_stored->name &&
      site->sharing == now_stored->sharing) {
    return;
  }
  // A failed save prints its own line; the link stays as it was.
  (void)save_link({.token = now_stored->token,
                   .email = site->email,
                   .name = site->name,
                   .sharing = site->sharing,
                   .saved_at = unix_now()});
}

}  // namespace auth

// Linking the ChatGPT plan through the Talvon service and unlinking it. The
// sign-in listens on the loopback address, opens the service's connect page
// in the browser, waits for the callback, redeems its one-time code for the
// link's token and saves the link. The sign-out asks the service to drop the
// link and deletes it whatever the service says.

#include <fmt/format.h>

#include "common/clock.h"

#include "auth/auth.h"
#include "common/diag.h"
#include "json/json.h"

namespace auth {

namespace {

constexpr handoff::Service kService{
    "/api/chatgpt/connect",
    "&fresh=1",
    {"Talvon is connected", "You can close this tab."},
    {"Talvon isn't connected", "Go back to Quillory and try again."},
    "callback: state mismatch"};

}  // namespace

Result<void> Auth::sign_in(bool new_account, const Browser& browser) {
  Result<void> kept = Err(std::string(DIDNT_FINISH));
  auto ran =
      handoff::sign_in(kService, {site_, new_account, limits_.port, limits_.handoff, &waiting_},
                       browser, [&](const handoff::Query& query, const std::string& verifier) {
                         kept = redeem_and_keep(query, verifier);
                         return kept.has_value();
                       });
  if (ran) return kept;
  if (auto* ended = std::get_if<handoff::Ended>(&ran.error())) {
    return Err(std::string(*ended == handoff::Ended::Cancelled ? CANCELLED : TOO_LONG));
  }
  const auto& stopped = std::get<handoff::Stopped>(ran.error());
  switch (stopped.step) {
    case handoff::Step::Listen:
      return Err(fail("listener", stopped.detail, DIDNT_FINISH));
    case handoff::Step::Prepare:
      return Err(fail("random", stopped.detail, DIDNT_FINISH));
    case handoff::Step::Browser:
      return Err(fail("browser", stopped.detail, NO_BROWSER));
    case handoff::Step::Callback:
      break;
  }
  return Err(fail("callback", stopped.detail, DIDNT_FINISH));
}

Result<void> Auth::redeem_and_keep(const handoff::Query& query, const std::string& verifier) {
  if (auto error = query.find("error"); error != query.end()) {
    diag::say("callback error: {}", handoff::loggable(error->second));
    return Err(std::string(error->second == "denied" ? DENIED : DIDNT_FINISH));
  }
  const auto code = query.find("code");
  if (code == query.end() || code->second.empty()) {
    return Err(fail("callback", "no code", DIDNT_FINISH));
  }

  const Issued issued = TRY(redeem(code->second, verifier));
  // A link without a token reads back as none: it would be a success that
  // leaves the plan unlinked.
  if (issued.token.empty()) return Err(fail("token", "empty token", DIDNT_FINISH));

  auto guard = lock_.lock();
  return save_link({.token = issued.token,
                    .email = issued.chatgpt.email,
                    .name = issued.chatgpt.name,
                    .sharing = issued.chatgpt.sharing,
                    .saved_at = unix_now()});
}

Result<Issued> Auth::redeem(std::string_view code, std::string_view verifier) const {
  net::Request request{.method = "POST",
                       .url = site_ + "/api/app/token",
                       .body = handoff::exchange_body(code, verifier),
                       .timeout = limits_.request_timeout,
                       .body_cap = limits_.answer_cap};
  request.header("Content-Type", "application/json");
  const auto sent = client_->send(request);
  // An answer too large to read came from a service that was reached: it is
  // an unexpected answer, not a connection problem.
  if (!sent && sent.error().kind == net::FailureKind::TooLarge) {
    return Err(fail("token", sent.error().detail, DIDNT_FINISH));
  }
  if (!sent) return Err(fail("token", sent.error().detail, UNREACHABLE));
  if (sent->status < 200 || sent->status > 299) {
    return Err(fail("token", net::reason_phrase(sent->status), DIDNT_FINISH));
  }
  auto issued = read_issued(sent->body);
  if (!issued) return Err(fail("token", handoff::loggable(issued.error().text), DIDNT_FINISH));
  return std::move(*issued);
}

bool Auth::sign_out() {
  auto guard = lock_.lock();
  auto link = load_link();
  if (!link) return true;
  const bool gone = disconnect(link->token);
  forget_link();
  return gone;
}

bool Auth::disconnect(std::string_view token) const {
  net::Request request{.method = "POST",
                       .url = site_ + "/api/app/chatgpt/disconnect",
                       .timeout = limits_.request_timeout,
                       .body_cap = limits_.answer_cap};
  request.bearer(token);
  const auto sent = client_->send(request);
  if (!sent) return false;
  if (sent->status == 401) return true;
  if (sent->status < 200 || sent->status > 299) return false;
  const auto body = json::parse(sent->body);
  if (!body) return false;
  return (*body)["revoked"].as_bool().value_or(false);
}

}  // namespace auth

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

std::string success_page() {
  return handoff::page("Talvon is connected", "You can close this tab.");
}

std::string failure_page() {
  return handoff::page("Talvon isn't connected", "Go back to Quillory and try again.");
}

}  // namespace

Result<void> Auth::sign_in(bool new_account, const Browser& browser) {
  std::optional<handoff::Listener> listener;
  if (auto bound = handoff::listen(limits_.port)) {
    listener.emplace(std::move(*bound));
  } else {
    return Err(fail("listener", bound.error().text, DIDNT_FINISH));
  }

  auto state = handoff::random_token(handoff::STATE_BYTES);
  auto verifier = handoff::random_token(handoff::VERIFIER_BYTES);
  if (!state) return Err(fail("random", state.error().text, DIDNT_FINISH));
  if (!verifier) return Err(fail("random", verifier.error().text, DIDNT_FINISH));
  // The values need no escaping: base64url and digits.
  const std::string address =
      fmt::format("{}/api/chatgpt/connect?state={}&challenge={}&port={}{}", site_, *state,
                  handoff::challenge(*verifier), listener->port(), new_account ? "&fresh=1" : "");

  auto cancel = waiting_.start();
  if (!cancel) return Err(fail("listener", cancel.error().text, DIDNT_FINISH));
  if (auto opened = browser(address); !opened) {
    waiting_.clear(*cancel);
    return Err(fail("browser", opened.error().text, NO_BROWSER));
  }

  auto waited = handoff::wait(**cancel, limits_.handoff.wait, [&](const handoff::Watch& watch) {
    return finish_sign_in(*listener, watch, *state, *verifier);
  });
  waiting_.clear(*cancel);
  // The port is free again as soon as the hand-off is over.
  listener.reset();

  if (!waited) {
    return Err(std::string(waited.error() == handoff::Ended::Cancelled ? CANCELLED : TOO_LONG));
  }
  return std::move(*waited);
}

std::expected<Result<void>, handoff::Ended> Auth::finish_sign_in(handoff::Listener& listener,
                                                                 const handoff::Watch& watch,
                                                                 const std::string& state,
                                                                 const std::string& verifier) {
  auto callback =
      handoff::accept_own_callback(listener, watch, limits_.handoff, state, failure_page(),
                                   [] { diag::say("callback: state mismatch"); });
  if (!callback) {
    if (auto* ended = std::get_if<handoff::Ended>(&callback.error())) {
      return std::unexpected(*ended);
    }
    return Result<void>(
        Err(fail("callback", std::get<Detail>(callback.error()).text, DIDNT_FINISH)));
  }
  // From here on neither a cancel nor the time limit cuts the work short:
  // a code the service was asked to redeem ends in a saved link or a
  // failure, never half-way.
  Result<void> kept = redeem_and_keep(callback->query, verifier);
  handoff::answer_browser(callback->connection, kept ? success_page() : failure_page());
  return kept;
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

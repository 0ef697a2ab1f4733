/*
 * Runs one browser sign-in from the bound port to the answered browser, and holds the JSON helpers
 * for the code exchange. `sign_in` prepares everything that can fail first, then takes the waiting
 * slot, opens the browser and blocks until a callback with its own state arrives. That callback's
 * query goes to `redeem` with the verifier, and the outcome picks the page the browser gets.
 */
#include <fmt/format.h>

#include "common/diag.h"
#include "crypto/crypto.h"
#include "handoff/handoff.h"
#include "json/fields.h"
#include "json/json.h"
#include "net/net.h"

namespace handoff {

std::string exchange_body(std::string_view code, std::string_view verifier) {
  json::Writer w;
  w.begin_object();
  w.key("code").value(json::Value(code));
  w.key("verifier").value(json::Value(verifier));
  w.end_object();
  return w.take();
}

Checked<Redeemed> read_redeemed(std::string_view bytes, std::string_view member) {
  json::Value v = TRY(json::parse(bytes, {.reject_duplicate_keys = true}));
  if (!v.is_object()) return Bad("not an object");
  Redeemed redeemed{.token = TRY(json::required_text(v, "token")), .member = {}};
  // An empty token is the flow's to judge; any other must be one that can
  // be kept and sent.
  if (!redeemed.token.empty() && !net::is_bearer_token(redeemed.token)) {
    return Bad("`token` holds characters a bearer token cannot");
  }
  const json::Value* found = v.find(member);
  if (found == nullptr) return Bad(fmt::format("`{}` is missing", member));
  // Copied, since `found` points into `v`, which ends with this call. Only the member's presence
  // is checked here, not its type.
  redeemed.member = *found;
  return redeemed;
}

std::expected<Callback, AcceptFailure> accept_own_callback(
    Listener& listener, const Watch& watch, const Limits& limits, std::string_view state,
    std::string_view turned_away, const std::function<void()>& on_mismatch) {
  return accept_callback(listener, watch, limits, [&](Connection& connection, const Query& query) {
    const auto given = query.find("state");
    // A callback without any `state` is turned away just like one with a wrong value.
    if (given != query.end() && crypto::equal_constant_time(given->second, state)) return true;
    on_mismatch();
    answer_browser(connection, turned_away);
    return false;
  });
}

std::expected<void, Unfinished> sign_in(const Service& service, const Flow& flow,
                                        const Browser& browser, const Redeem& redeem) {
  auto stop = [](Step step, std::string detail) {
    return std::unexpected(Unfinished(Stopped{.step = step, .detail = std::move(detail)}));
  };
  // Bound before the address is built, because the address carries the port really obtained, which
  // differs from `flow.port` when that was taken.
  auto listener = listen(flow.port);
  if (!listener) return stop(Step::Listen, listener.error().text);
  // 32 random bytes become 43 base64url characters, the verifier's 64 become 86.
  auto state = random_token(STATE_BYTES);
  if (!state) return stop(Step::Prepare, state.error().text);
  auto verifier = random_token(VERIFIER_BYTES);
  if (!verifier) return stop(Step::Prepare, verifier.error().text);
  // The values need no escaping: base64url and digits.
  const std::string address =
      fmt::format("{}{}?state={}&challenge={}&port={}{}", flow.site, service.page, *state,
                  challenge(*verifier), listener->port(), flow.choice ? service.choice : "");
  const std::string done = page(service.done.title, service.done.message);
  const std::string failed = page(service.failed.title, service.failed.message);

  // From here on an older sign-in in the slot is cancelled, and each way out has to clear the
  // slot; the returns above leave it untouched.
  auto cancel = flow.waiting->start();
  if (!cancel) return stop(Step::Prepare, cancel.error().text);
  if (auto opened = browser(address); !opened) {
    flow.waiting->clear(*cancel);
    return stop(Step::Browser, opened.error().text);
  }

  auto waited =
      wait(**cancel, flow.limits.wait, [&](const Watch& watch) -> std::expected<void, Unfinished> {
        auto callback = accept_own_callback(*listener, watch, flow.limits, *state, failed,
                                            [&] { diag::say("{}", service.mismatch_line); });
        if (!callback) {
          if (auto* ended = std::get_if<Ended>(&callback.error())) {
            return std::unexpected(*ended);
          }
          return stop(Step::Callback, std::get<Detail>(callback.error()).text);
        }
        const bool kept = redeem(callback->query, *verifier);
        answer_browser(callback->connection, kept ? done : failed);
        // A failed `redeem` also ends without an error here: the caller learns of it from the
        // result its own `redeem` kept.
        return {};
      });
  flow.waiting->clear(*cancel);
  return waited;
}

}  // namespace handoff

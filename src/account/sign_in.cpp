// The browser sign-in and the sign-out. A sign-in listens on the loopback
// address, opens the service's page in the browser, waits for the callback,
// redeems its one-time code for a token and saves it. The generation
// counter, raised by every sign-out under the lock, keeps a sign-in that
// ends after a sign-out began from bringing its token back.

#include <fmt/format.h>

#include "common/clock.h"

#include "account/account.h"

namespace account {

namespace {

constexpr handoff::Service kService{
    "/app/desktop",
    "&battlenet=1",
    {"You're signed in", "You can close this tab and go back to Quillory."},
    {"You're not signed in", "Go back to Quillory and try again."},
    "account callback: state mismatch"};

}  // namespace

// What a finished sign-in leaves to do after the browser got its page: the
// token its save replaced, to be revoked.
struct Account::Kept {
  std::optional<std::string> replaced;
};

Result<SignInEnd> Account::sign_in(bool battlenet, const Browser& browser) {
  // Read before the browser opens: a sign-out from then on raises it, and
  // the token this sign-in brings back is then revoked instead of saved.
  const uint64_t generation = generation_.load();
  Result<Kept> kept = Err(std::string(DIDNT_FINISH));
  auto ran =
      handoff::sign_in(kService, {site_, battlenet, limits_.port, limits_.handoff, &waiting_},
                       browser, [&](const handoff::Query& query, const std::string& verifier) {
                         kept = redeem_and_keep(query, verifier, generation);
                         return kept.has_value();
                       });
  if (!ran) {
    if (auto* ended = std::get_if<handoff::Ended>(&ran.error())) {
      if (*ended == handoff::Ended::Cancelled) return SignInEnd::Cancelled;
      return Err(fail("sign-in", "no answer in 10 minutes", DIDNT_FINISH));
    }
    const auto& stopped = std::get<handoff::Stopped>(ran.error());
    static constexpr std::string_view kStep[] = {"listener", "sign-in", "browser", "callback"};
    return Err(fail(kStep[static_cast<size_t>(stopped.step)], stopped.detail, DIDNT_FINISH));
  }
  if (!kept) return Err(kept.error());
  if (kept->replaced) revoke(*kept->replaced);
  return SignInEnd::Finished;
}

Result<Account::Kept> Account::redeem_and_keep(const handoff::Query& query,
                                               const std::string& verifier, uint64_t generation) {
  if (auto error = query.find("error"); error != query.end()) {
    return Err(fail("callback", handoff::loggable(error->second), DIDNT_FINISH));
  }
  const auto code = query.find("code");
  if (code == query.end() || code->second.empty()) {
    return Err(fail("callback", "no code", DIDNT_FINISH));
  }

  const Issued issued = TRY(redeem(code->second, verifier));
  if (issued.token.empty()) return Err(fail("token", "empty token", NOT_WORKING));
  if (issued.account.email.empty()) return Err(fail("token", "no email", NOT_WORKING));

  // The sign-out raises the generation under the same lock: either it ran
  // first and this token is revoked, or it runs after the save and revokes it.
  bool signed_out_meanwhile = false;
  Result<Kept> kept = Kept{};
  {
    auto guard = lock_.lock();
    signed_out_meanwhile = generation_.load() != generation;
    if (!signed_out_meanwhile) kept = save_issued(issued);
  }
  if (signed_out_meanwhile) {
    revoke(issued.token);
    return Err(fail("token", "signed out meanwhile", DIDNT_FINISH));
  }
  return kept;
}

Result<Account::Kept> Account::save_issued(const Issued& issued) {
  Kept kept;
  if (auto old = load(); old && old->token != issued.token) kept.replaced = old->token;
  std::optional<std::string> battletag = issued.account.battletag;
  if (battletag && battletag->empty()) battletag.reset();
  TRY(save({.token = issued.token,
            .email = issued.account.email,
            .battletag = std::move(battletag),
            .saved_at = unix_now(),
            .site = site_}));
  return kept;
}

Result<Issued> Account::redeem(std::string_view code, std::string_view verifier) const {
  const auto sent =
      send("POST", "/api/app/token", handoff::exchange_body(code, verifier), std::nullopt);
  // An answer too large to read came from a service that was reached: it is
  // an unexpected answer, not a connection problem.
  if (!sent && sent.error().kind == net::FailureKind::TooLarge) {
    return Err(fail("token", sent.error().detail, NOT_WORKING));
  }
  if (!sent) return Err(fail("/api/app/token", sent.error().detail, unreachable()));
  if (sent->status == 200) {
    auto issued = read_issued(sent->body);
    if (!issued) return Err(fail("token", handoff::loggable(issued.error().text), NOT_WORKING));
    return std::move(*issued);
  }
  if (sent->status == 429) return Err(std::string(TOO_MANY));
  const std::string code_text = error_code(sent->body);
  if (code_text == "invalid_code") return Err(fail("token", "invalid_code", DIDNT_FINISH));
  return Err(
      fail("token", fmt::format("{} {}", sent->status, handoff::loggable(code_text)), NOT_WORKING));
}

void Account::sign_out() {
  {
    auto guard = lock_.lock();
    generation_.fetch_add(1);
    if (auto saved = load()) revoke(saved->token);
    forget();
  }
  waiting_.cancel();
}

}  // namespace account

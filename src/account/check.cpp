// The account check at the start of the roster task: the service says whom
// the saved token belongs to now.
#include "account/account.h"
#include "common/clock.h"
#include "common/diag.h"

namespace account {

namespace {

// The roster's nesting limit holds for every answer the roster task reads.
constexpr size_t ANSWER_DEPTH = 127;

Checked<AccountInfo> read_answer(std::string_view body) {
  const json::Value v =
      TRY(json::parse(body, {.max_depth = ANSWER_DEPTH, .reject_duplicate_keys = true}));
  return read_account_info(v);
}

}  // namespace

bool Account::check() {
  const auto saved = load();
  if (!saved) return false;

  const auto got = send("GET", "/api/app/account", {}, saved->token);
  if (!got) {
    diag::say("account check: {}", got.error().detail);
    return false;
  }
  if (got->status == 401) return rejected(saved->token);
  if (got->status < 200 || got->status > 299) {
    diag::say("account check: {}", net::reason_phrase(got->status));
    return false;
  }
  const auto info = read_answer(got->body);
  if (!info) {
    diag::say("account check: {}", info.error());
    return false;
  }

  auto guard = lock_.lock();
  auto now = load();
  // Signed out, or in again, while the answer was on its way.
  if (!now || now->token != saved->token) return false;
  const std::string email = info->email.empty() ? now->email : info->email;
  std::optional<std::string> battletag = info->battletag;
  if (battletag && battletag->empty()) battletag.reset();
  if (email == now->email && battletag == now->battletag) return false;
  // A failed save has written its line; the pages hear of the account all
  // the same.
  (void)save({.token = now->token,
              .email = email,
              .battletag = std::move(battletag),
              .saved_at = unix_now(),
              .site = now->site});
  return true;
}

}  // namespace account

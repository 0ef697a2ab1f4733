/*
 * Keeps the saved sign-in on disk and sends the account's requests to the service. Reads go
 * through load, so a file it refuses counts as signed out for both status and rejected. save and
 * forget change that same file, while revoke only talks to the service through send and leaves the
 * file alone. announce_account hands the resulting status to the pages.
 */
#include <system_error>

#include "account/account.h"
#include "common/diag.h"
#include "files/held.h"
#include "handoff/handoff.h"
#include "shell/events.h"

namespace account {

Account::Account(fs::path path, std::string site, std::shared_ptr<net::Client> client,
                 Limits limits)
    : path_(std::move(path)), site_(std::move(site)), client_(std::move(client)), limits_(limits) {}

std::optional<Saved> Account::load() const {
  const auto folder = files::folder_of(path_);
  if (!folder) return std::nullopt;
  auto bytes = folder->read(path_.filename().native(), FILE_CAP);
  if (!bytes) return std::nullopt;
  auto saved = read_saved(*bytes);
  // The token is held to what it decodes to: a JSON escape can make any
  // character of plain ASCII bytes, and the token goes into a header.
  if (!saved || !net::is_bearer_token(saved->token) || saved->email.empty() ||
      saved->site != site_) {
    return std::nullopt;
  }
  return std::move(*saved);
}

Result<void> Account::save(const Saved& saved) const {
  const auto folder = files::folder_of(path_, files::Make::Yes);
  if (!folder) return Err(fail("save", folder.error().message(), COULDNT_SAVE));
  // The error's detail goes to the log through fail; the caller gets only the user's sentence.
  if (auto w = folder->write(path_.filename().native(), to_json(saved), files::Access::Private);
      !w) {
    return Err(fail("save", w.error().message(), COULDNT_SAVE));
  }
  return {};
}

AccountStatus Account::status() const {
  auto saved = load();
  if (!saved) return {};
  return {.signed_in = true, .email = saved->email, .battletag = saved->battletag};
}

void Account::forget() const {
  if (const auto folder = files::folder_of(path_)) (void)folder->remove(path_.filename().native());
}

bool Account::rejected(std::string_view token) {
  // Held across the comparison and the delete, so that a sign-in saved under this lock cannot land
  // between them and be deleted in place of the old one.
  auto guard = lock_.lock();
  auto saved = load();
  // When two requests are refused with the same token, the second finds no file and gets false, so
  // the change is announced once.
  if (!saved || saved->token != token) return false;
  forget();
  return true;
}

void Account::revoke(std::string_view token) const {
  const auto sent = send("POST", "/api/app/signout", {}, token);
  if (!sent) {
    diag::say("account sign-out: {}", sent.error().detail);
    return;
  }
  const int status = sent->status;
  // A 401 means the service already refuses the token, so nothing is left to revoke: 204 and 401
  // end quietly, 500 is logged.
  if ((status >= 200 && status <= 299) || status == 401) return;
  diag::say("account sign-out: {}", net::reason_phrase(status));
}

net::Outcome Account::send(std::string_view method, std::string_view path, std::string body,
                           std::optional<std::string_view> bearer) const {
  net::Request request{.method = std::string(method),
                       .url = site_ + std::string(path),
                       .body = std::move(body),
                       .timeout = limits_.request_timeout,
                       .body_cap = limits_.answer_cap};
  // Tests request.body because body was moved from above. The sign-out passes an empty body and so
  // sends no content type.
  if (!request.body.empty()) request.header("Content-Type", "application/json");
  if (bearer) request.bearer(*bearer);
  return client_->send(request);
}

AccountStatus announce_account(const shell::Events& events, Account& account) {
  // Read once, so the pages and the caller get the same status even if the file changes meanwhile.
  AccountStatus status = account.status();
  events.emit(shell::events::SIGNIN_CHANGED, to_json(status));
  return status;
}

std::string fail(std::string_view step, std::string_view detail, std::string_view sentence) {
  diag::say("account {}: {}", step, detail);
  return std::string(sentence);
}

}  // namespace account

#pragma once
// The maker account: the one owner of its token. The signed-in account lives
// in one small file, account.json, in the data folder; this module reads and
// writes it, tells the pages who is signed in, runs the browser sign-in and
// the sign-out, and forgets the token when the service rejects it. Nothing
// else reads or writes the file. A token lives until the user signs out or
// the service answers 401: there is no refresh and no expiry.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "handoff/handoff.h"
#include "json/json.h"
#include "net/net.h"
#include "rt/rt.h"
#include "shell/registry.h"

namespace account {

// ---- the user's sentences ----

inline constexpr std::string_view DIDNT_FINISH = "Sign-in didn't finish. Try again.";
inline constexpr std::string_view NOT_WORKING = "Sign-in isn't working right now. Try again later.";
inline constexpr std::string_view TOO_MANY = "Too many tries. Wait a minute and try again.";
inline constexpr std::string_view COULDNT_SAVE = "Quillory couldn't save your sign-in. Try again.";
// The service cannot be reached, named by the maker's domain.
std::string unreachable();

// The header that tells the service which version of the program asks.
inline constexpr std::string_view VERSION_HEADER = "X-Quillory-Version";
// account.json larger than this reads as signed out.
inline constexpr size_t FILE_CAP = size_t{64} << 10;

// ---- records ----

// The saved sign-in, account.json.
struct Saved {
  std::string token;
  std::string email;
  std::optional<std::string> battletag;
  uint64_t saved_at = 0;  // Unix seconds
  std::string site;       // the service address the token was issued for
  friend bool operator==(const Saved&, const Saved&) = default;
};

// Pretty JSON, two-space indent, keys token, email, battletag, savedAt,
// site; no newline at the end.
std::string to_json(const Saved& saved);
// Strict: bytes that are not UTF-8, a duplicate key, a wrong type, a missing
// required key or anything after the object is an error; keys it does not
// know are skipped.
Checked<Saved> read_saved(std::string_view bytes);

// The account as the pages see it.
struct AccountStatus {
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<std::string> battletag;
  friend bool operator==(const AccountStatus&, const AccountStatus&) = default;
};
// Compact {"signedIn","email","battletag"}.
std::string to_json(const AccountStatus& status);

// The account as the service reports it.
struct AccountInfo {
  std::string email;
  std::optional<std::string> battletag;
  friend bool operator==(const AccountInfo&, const AccountInfo&) = default;
};
Checked<AccountInfo> read_account_info(const json::Value& v);
// From an answer's bytes: also an error when anything follows the object.
Checked<AccountInfo> read_account_info(std::string_view bytes);

// The answer of a successful code exchange.
struct Issued {
  std::string token;
  AccountInfo account;
};
Checked<Issued> read_issued(std::string_view bytes);

// The error code of a failed answer: the string at error.code of a JSON
// object, otherwise empty.
std::string error_code(std::string_view body);

// ---- the account ----

// Times, sizes and the port, which tests shrink or move.
struct Limits {
  // The preferred port of the sign-in's listener.
  uint16_t port = 1456;
  handoff::Limits handoff;
  // The code exchange, the sign-out's revocation and the account check.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
  // The largest answer of the service read.
  size_t answer_cap = net::DEFAULT_BODY_CAP;
};

using handoff::Browser;

namespace fs = std::filesystem;

// How a sign-in that did not fail ended.
enum class SignInEnd { Finished, Cancelled };

class Account {
 public:
  Account(fs::path path, std::string site, std::shared_ptr<net::Client> client, Limits limits = {});

  const fs::path& path() const { return path_; }
  // The service address, without a trailing "/".
  const std::string& site() const { return site_; }
  const std::shared_ptr<net::Client>& client() const { return client_; }
  // Held around every read-modify-write of the file.
  rt::FifoMutex& lock() { return lock_; }
  handoff::Waiting& waiting() { return waiting_; }
  uint64_t generation() const { return generation_.load(); }

  // The saved sign-in when the file reads whole, its token is a bearer
  // token (net::is_bearer_token), its e-mail is not empty and it was issued
  // for this site; none otherwise, silently, the file left as it is.
  // Takes no lock: the file is only ever replaced whole.
  std::optional<Saved> load() const;
  // Writes the file (owner-only); the caller holds the lock.
  Result<void> save(const Saved& saved) const;
  AccountStatus status() const;
  // Deletes the file; every error is ignored.
  void forget() const;
  // The service answered 401 to `token`: forgets the sign-in when it still
  // holds that token (a newer one may have replaced it) and says whether it
  // did; the caller then announces the change.
  bool rejected(std::string_view token);
  // Asks the service to revoke `token`. Failures are only logged.
  void revoke(std::string_view token) const;
  // Asks the service who the saved sign-in belongs to and keeps its answer:
  // a changed e-mail or battletag is saved (a battletag it no longer
  // reports is dropped), a refused token forgets the sign-in when it still
  // holds that token. True when the pages must hear of the account again;
  // the caller announces it. Failures are logged as "account check: ...".
  bool check();

  // The browser sign-in; the error is the user's sentence.
  Result<SignInEnd> sign_in(bool battlenet, const Browser& browser);
  // Revokes and forgets the saved sign-in and cancels a waiting one.
  void sign_out();

 private:
  struct Kept;
  Result<Kept> redeem_and_keep(const handoff::Query& query, const std::string& verifier,
                               uint64_t generation);
  Result<Kept> save_issued(const Issued& issued);
  Result<Issued> redeem(std::string_view code, std::string_view verifier) const;
  // A request to the service with the account's limits; a body goes as
  // JSON.
  net::Outcome send(std::string_view method, std::string_view path, std::string body,
                    std::optional<std::string_view> bearer) const;

  fs::path path_;
  std::string site_;
  std::shared_ptr<net::Client> client_;
  Limits limits_;
  rt::FifoMutex lock_;
  handoff::Waiting waiting_;
  std::atomic<uint64_t> generation_{0};
};

// Reads the status, sends it to every page as signin-changed and returns it.
AccountStatus announce_account(const shell::Events& events, Account& account);

// The account side's failure routine: logs "account <step>: <detail>" and
// returns the user's sentence unchanged.
std::string fail(std::string_view step, std::string_view detail, std::string_view sentence);

// Registers the account commands and returns the account state, which the
// roster, uploads and collector modules share: its file in the data folder,
// the service address from QUILLORY_SITE_URL (or the built-in one) and a
// client of its own. `client` and `limits` are for tests.
struct Options {
  std::shared_ptr<net::Client> client;  // none: the program's client
  Limits limits;
};
std::shared_ptr<Account> install(shell::Registry& registry, Options options);
inline std::shared_ptr<Account> install(shell::Registry& registry) {
  return install(registry, Options{});
}

}  // namespace account

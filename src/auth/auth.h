#pragma once
// The AI assistant's credentials: the user's own API keys for the AI
// providers (ai-keys.json) and the link to the user's ChatGPT plan through
// the Talvon service (chatgpt/talvon-link.json). This module keeps both,
// reports their state to the pages, gives the assistant the credential for a
// request, links and unlinks the ChatGPT plan through the browser, and moves
// a key left by an older version into the key store at start.
//
// Keys and link tokens are secrets: they never go into a diagnostic line and
// reach the pages only as hints ("…" and the last four characters).
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "files/files.h"
#include "handoff/handoff.h"
#include "json/json.h"
#include "net/net.h"
#include "rt/rt.h"
#include "shell/registry.h"

namespace auth {

// ---- the user's sentences ----

inline constexpr std::string_view COULDNT_SAVE_KEY = "Couldn't save your key.";
inline constexpr std::string_view COULDNT_SAVE_LINK = "Couldn't save your ChatGPT connection.";
inline constexpr std::string_view NO_LINK = "Connect ChatGPT to start asking.";
inline constexpr std::string_view NO_SHARING =
    "Talvon can't use your ChatGPT plan yet. Connect ChatGPT again and allow it.";
inline constexpr std::string_view NO_KEY = "Add your key in Quillory to start asking.";
inline constexpr std::string_view NO_BROWSER = "Couldn't open your browser.";
inline constexpr std::string_view TOO_LONG = "Sign-in took too long. Try again.";
inline constexpr std::string_view CANCELLED = "Sign-in cancelled.";
inline constexpr std::string_view DENIED =
    "You didn't allow Talvon to connect. You can try again anytime.";
inline constexpr std::string_view UNREACHABLE =
    "Can't reach Talvon. Check your internet connection.";
inline constexpr std::string_view DIDNT_FINISH = "Sign-in didn't finish. Try again.";

// ---- files ----

inline constexpr std::string_view KEYS_FILE = "ai-keys.json";
inline constexpr std::string_view CHATGPT_FOLDER = "chatgpt";
inline constexpr std::string_view LINK_FILE = "talvon-link.json";
// The single key an older version kept, in the chatgpt folder.
inline constexpr std::string_view LEGACY_KEY_FILE = "openai-key.json";
// A credentials file larger than this does not read.
inline constexpr size_t FILE_CAP = size_t{1} << 20;

// ---- the Talvon service ----

namespace site {
// The service's address: TALVON_SITE_URL by the program's rule for service
// addresses, else the built-in one.
std::string url(const files::EnvLookup& env);
}  // namespace site

// ---- records ----

// Provider id -> API key, ids in byte order.
using KeyMap = std::map<std::string, std::string>;

// Pretty JSON, two-space indent, no newline at the end.
std::string keys_json(const KeyMap& keys);
// The shape of an API key that can be used, held to what the file decodes
// to: visible ASCII without white space inside, with only spaces and tabs
// around it. A stored key of any other shape counts as not set; the key a
// user types is held to it too.
bool key_in_shape(std::string_view stored);
// A JSON object of texts, in valid UTF-8, with nothing after it. A repeated
// id keeps its later key.
Checked<KeyMap> read_keys(std::string_view bytes);

// The ChatGPT link, chatgpt/talvon-link.json.
struct Link {
  std::string token;
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool sharing = false;
  uint64_t saved_at = 0;  // Unix seconds of the last save
  friend bool operator==(const Link&, const Link&) = default;
};
// Pretty JSON with keys token, email, name, sharing, saved_at (nulls
// written); no newline at the end.
std::string to_json(const Link& link);
// Strict: valid UTF-8, no repeated key, the right types, `saved_at` a whole
// number of seconds not below 0, nothing after the object. Keys it does not
// know are skipped. An empty token reads; the caller treats it as no link.
Checked<Link> read_link(std::string_view bytes);

// The ChatGPT account as the Talvon service reports it.
struct SiteStatus {
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool sharing = false;
  friend bool operator==(const SiteStatus&, const SiteStatus&) = default;
};
// From a value inside a larger answer.
Checked<SiteStatus> read_site_status(const json::Value& v);
// From an answer's bytes: also an error when anything follows the object.
Checked<SiteStatus> read_site_status(std::string_view bytes);

// The answer of a successful code exchange.
struct Issued {
  std::string token;
  SiteStatus chatgpt;
};
Checked<Issued> read_issued(std::string_view bytes);

// The key text of the single-key file of older versions: an object with the
// text member `api_key` (given once), or an array holding just that text.
Checked<std::string> read_legacy_key(std::string_view bytes);

// The credentials as the pages see them.
struct ChatgptStatus {
  bool connected = false;
  std::optional<std::string> email;
  std::optional<std::string> name;
  bool sharing = false;
  friend bool operator==(const ChatgptStatus&, const ChatgptStatus&) = default;
};
struct AiStatus {
  std::optional<std::string> provider;
  bool ready = false;
  ChatgptStatus chatgpt;
  std::map<std::string, std::string> keys;  // provider id -> key hint
  friend bool operator==(const AiStatus&, const AiStatus&) = default;
};
// Compact {"provider","ready","chatgpt":{"connected","email","name",
// "sharing"},"keys"}.
std::string to_json(const AiStatus& status);

// "…" and the last four characters of the key without the white space at
// its ends (a shorter key whole); none for a key that is blank.
std::optional<std::string> key_hint(std::string_view key);

// What the assistant sends with a request.
struct Credential {
  enum class Kind { ChatgptLink, ApiKey };
  Kind kind = Kind::ApiKey;
  std::string secret;
  friend bool operator==(const Credential&, const Credential&) = default;
};

// ---- the credentials state ----

// Times, sizes and the port, which tests shrink or move.
struct Limits {
  // The preferred port of the ChatGPT sign-in's listener.
  uint16_t port = 1455;
  handoff::Limits handoff;
  // The code exchange and the disconnect. The disconnect runs under the
  // lock, so without a limit one stalled connection would hold every later
  // link change for good.
  std::chrono::milliseconds request_timeout = std::chrono::seconds(30);
  // The largest answer of the service read.
  size_t answer_cap = net::DEFAULT_BODY_CAP;
  // The largest link status read by the refresh, which reads it under the
  // lock.
  size_t status_cap = size_t{64} << 10;
};

namespace fs = std::filesystem;

using handoff::Browser;

class Auth {
 public:
  Auth(const fs::path& data_dir, std::string site, std::shared_ptr<net::Client> client,
       Limits limits = {});
  Auth(const Auth&) = delete;
  Auth& operator=(const Auth&) = delete;

  const fs::path& chatgpt_folder() const { return chatgpt_folder_; }
  const fs::path& keys_path() const { return keys_path_; }
  fs::path link_path() const { return chatgpt_folder_ / LINK_FILE; }
  // The Talvon service's address, without a trailing "/".
  const std::string& site() const { return site_; }
  const std::shared_ptr<net::Client>& client() const { return client_; }
  // Held around every read-modify-write of the link file: a sign-in's save,
  // the sign-out and the assistant's link refresh. It may wait on the
  // network; the key file has a lock of its own.
  rt::FifoMutex& lock() { return lock_; }
  handoff::Waiting& waiting() { return waiting_; }

  // ---- keys ----

  // The key map; empty when the file is missing or does not read. Nothing
  // is logged.
  KeyMap load_keys() const;
  // Writes the whole map (owner-only). A file there that does not read is
  // first moved aside to ai-keys.bad.json (or .bad.1.json, ...), so that no
  // key in it is lost to the write.
  Result<void> store_keys(const KeyMap& keys) const;
  // Every read-modify-write of the key file: load, `edit`, and a store when
  // `edit` says so, one at a time.
  Result<void> update_keys(const std::function<bool(KeyMap&)>& edit);
  // The stored key, as stored, when it is in shape (key_in_shape).
  std::optional<std::string> key(std::string_view provider) const;
  // Removes the provider's key; nothing is written when it has none, and a
  // failed write is ignored.
  void remove_key(std::string_view provider);

  // ---- the ChatGPT link ----

  // None when the file is missing, does not read or its token is no bearer
  // token (net::is_bearer_token); the file is left as it is.
  std::optional<Link> load_link() const;
  // Writes the link (owner-only, its folder owner-only when created); the
  // caller holds the lock.
  Result<void> save_link(const Link& link) const;
  // Deletes the link file; every error is ignored.
  void forget_link() const;

  // ---- status ----

  ChatgptStatus chatgpt() const;
  // Ready: "chatgpt" with a link that allows sharing; any other id with a
  // key that is not blank; none never.
  AiStatus status(const std::optional<std::string>& provider) const;
  Result<Credential> credential(std::string_view provider) const;

  // ---- linking the ChatGPT plan ----

  // The browser sign-in up to the saved link; the error is the user's
  // sentence.
  Result<void> sign_in(bool new_account, const Browser& browser);
  // Asks the service to drop the link and deletes it. Whether the link is
  // gone on the service's side as far as can be told; true without a link.
  bool sign_out();

  // After the service refused the link for an assistant request: asks it
  // how the link stands, and deletes the link it no longer knows (401) or
  // saves what changed of its account (e-mail, name, sharing). Everything
  // that fails changes nothing, silently. The answer is read under the lock,
  // within `request_timeout`.
  void refresh_chatgpt();

 private:
  Result<void> redeem_and_keep(const handoff::Query& query, const std::string& verifier);
  Result<Issued> redeem(std::string_view code, std::string_view verifier) const;
  bool disconnect(std::string_view token) const;
  Result<void> keep_unreadable_keys() const;

  fs::path chatgpt_folder_;
  fs::path keys_path_;
  std::string site_;
  std::shared_ptr<net::Client> client_;
  Limits limits_;
  rt::FifoMutex lock_;
  handoff::Waiting waiting_;
  // Held over the load, edit and store of the key file.
  std::mutex keys_mu_;
};

// Logs "sign-in <step>: <detail>" and returns the user's sentence.
std::string fail(std::string_view step, std::string_view detail, std::string_view sentence);

// Moves the key of chatgpt/openai-key.json into the key store under
// "openai" (a stored "openai" key stays), then deletes that file once the
// store is written. A missing or unreadable file changes nothing.
void migrate_legacy_key(Auth& auth);

// ---- the flows behind the commands ----
// The commands ask the assistant switch first; these are what follows it.

// What each flow reads of the shell.
using SigningIn = shell::Holds<shell::hold::Desktop, shell::hold::Events, shell::hold::Settings,
                               shell::hold::ShowMain>;
using SigningOut = shell::Holds<shell::hold::Events, shell::hold::Settings>;

// Links the ChatGPT plan, chooses it as the provider, announces the new
// status, brings the main window forward and returns the status announced
// (its JSON).
Result<std::string> chatgpt_sign_in(const SigningIn& shell, Auth& auth, bool new_account);
// Unlinks the ChatGPT plan, clears the provider when it was "chatgpt" and
// announces the new status; whether the service dropped the link.
Result<bool> chatgpt_sign_out(const SigningOut& shell, Auth& auth);

// The credentials state, provided as the shell's credentials and returned
// for the assistant; at start, before the settings load, the legacy key's
// move. Then the commands. `client` and `limits` are for tests.
struct Options {
  std::shared_ptr<net::Client> client;  // none: the program's client
  Limits limits;
};
std::shared_ptr<Auth> install(shell::Registry& registry, Options options);
inline std::shared_ptr<Auth> install(shell::Registry& registry) {
  return install(registry, Options{});
}

}  // namespace auth

// The credentials state: the key file, the link file and the status they
// make. Every operation reads the files anew; nothing is cached.
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "auth/auth.h"
#include "common/diag.h"
#include "text/text.h"

namespace auth {

namespace {

// A read that found no file: nothing to keep and no keys.
bool missing(const std::error_code& e) {
  return e == std::errc::no_such_file_or_directory || e == std::errc::not_a_directory;
}

// Why the key file does not read; none when it reads or is not there.
std::optional<std::string> unreadable(const fs::path& path) {
  auto bytes = files::read_all(path, FILE_CAP);
  if (!bytes) {
    if (missing(bytes.error())) return std::nullopt;
    return bytes.error().message();
  }
  if (auto keys = read_keys(*bytes); !keys) return keys.error().text;
  return std::nullopt;
}

// The kept copy holds keys: owner-only, whatever the damaged file had. A
// link is left alone, not its target changed.
void make_private(const fs::path& p) {
  std::error_code ec;
  if (fs::symlink_status(p, ec).type() != fs::file_type::regular) return;
  fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
}

}  // namespace

Auth::Auth(const fs::path& data_dir, std::string site, std::shared_ptr<net::Client> client,
           Limits limits)
    : chatgpt_folder_(data_dir / CHATGPT_FOLDER),
      keys_path_(data_dir / KEYS_FILE),
      site_(std::move(site)),
      client_(std::move(client)),
      limits_(limits) {}

// ---- keys ----

KeyMap Auth::load_keys() const {
  auto bytes = files::read_all(keys_path_, FILE_CAP);
  if (!bytes) return {};
  auto keys = read_keys(*bytes);
  if (!keys) return {};
  return std::move(*keys);
}

Result<void> Auth::keep_unreadable_keys() const {
  const auto problem = unreadable(keys_path_);
  if (!problem) return {};
  const auto moved = files::move_aside(keys_path_);
  if (!moved) {
    diag::say("keys: {} could not be read ({}) and could not be moved to {}: {}", KEYS_FILE,
              *problem, moved.error().tried.string(), moved.error().error.message());
    return Err(std::string(COULDNT_SAVE_KEY));
  }
  if (!*moved) return {};
  make_private(**moved);
  diag::say("keys: {} could not be read ({}); it was moved to {}", KEYS_FILE, *problem,
            (*moved)->string());
  return {};
}

Result<void> Auth::store_keys(const KeyMap& keys) const {
  TRY(keep_unreadable_keys());
  if (auto w = files::write_atomic(keys_path_, keys_json(keys), files::Access::Private); !w) {
    diag::say("keys: {}", w.error().message());
    return Err(std::string(COULDNT_SAVE_KEY));
  }
  return {};
}

Result<void> Auth::update_keys(const std::function<bool(KeyMap&)>& edit) {
  std::lock_guard guard(keys_mu_);
  KeyMap keys = load_keys();
  if (!edit(keys)) return {};
  return store_keys(keys);
}

std::optional<std::string> Auth::key(std::string_view provider) const {
  const KeyMap keys = load_keys();
  auto it = keys.find(std::string(provider));
  if (it == keys.end() || !key_in_shape(it->second)) return std::nullopt;
  return it->second;
}

void Auth::remove_key(std::string_view provider) {
  // A failed write leaves the key where it was; the status shows it.
  (void)update_keys([&](KeyMap& keys) { return keys.erase(std::string(provider)) > 0; });
}

// ---- the link ----

std::optional<Link> Auth::load_link() const {
  auto bytes = files::read_all(link_path(), FILE_CAP);
  if (!bytes) return std::nullopt;
  auto link = read_link(*bytes);
  // Held to what the token decodes to, as the account's is.
  if (!link || !net::is_bearer_token(link->token)) return std::nullopt;
  return std::move(*link);
}

Result<void> Auth::save_link(const Link& link) const {
  // The data folder may be missing still; the link's own folder must be
  // ours alone.
  auto made = files::make_folders(chatgpt_folder_.parent_path(), files::Access::Private);
  if (made) made = files::private_folder(chatgpt_folder_);
  if (!made) {
    diag::say("link: {}", made.error().message());
    return Err(std::string(COULDNT_SAVE_LINK));
  }
  if (auto w = files::write_atomic(link_path(), to_json(link), files::Access::Private); !w) {
    diag::say("link: {}", w.error().message());
    return Err(std::string(COULDNT_SAVE_LINK));
  }
  return {};
}

void Auth::forget_link() const {
  std::error_code ec;
  fs::remove(link_path(), ec);
}

// ---- status ----

ChatgptStatus Auth::chatgpt() const {
  auto link = load_link();
  if (!link) return {};
  return {.connected = true, .email = link->email, .name = link->name, .sharing = link->sharing};
}

AiStatus Auth::status(const std::optional<std::string>& provider) const {
  AiStatus status{.provider = provider, .ready = false, .chatgpt = chatgpt(), .keys = {}};
  for (const auto& [id, key] : load_keys()) {
    if (!key_in_shape(key)) continue;
    if (auto hint = key_hint(key)) status.keys.emplace(id, std::move(*hint));
  }
  if (provider) {
    status.ready = *provider == "chatgpt" ? status.chatgpt.connected && status.chatgpt.sharing
                                          : status.keys.contains(*provider);
  }
  return status;
}

Result<Credential> Auth::credential(std::string_view provider) const {
  if (provider == "chatgpt") {
    auto link = load_link();
    if (!link) return Err(std::string(NO_LINK));
    if (!link->sharing) return Err(std::string(NO_SHARING));
    return Credential{.kind = Credential::Kind::ChatgptLink, .secret = std::move(link->token)};
  }
  auto stored = key(provider);
  if (!stored) return Err(std::string(NO_KEY));
  return Credential{.kind = Credential::Kind::ApiKey, .secret = std::move(*stored)};
}

std::string fail(std::string_view step, std::string_view detail, std::string_view sentence) {
  diag::say("sign-in {}: {}", step, detail);
  return std::string(sentence);
}

// ---- the key of older versions ----

void migrate_legacy_key(Auth& auth) {
  const fs::path legacy = auth.chatgpt_folder() / LEGACY_KEY_FILE;
  auto bytes = files::read_all(legacy, FILE_CAP);
  if (!bytes) return;
  auto key = read_legacy_key(*bytes);
  // A key that could not be used is not carried over; its file stays.
  if (!key || !key_in_shape(*key)) return;
  // Written in either case; the old file goes only once that write went
  // through, so a failed one leaves it for the next start.
  const auto stored = auth.update_keys([&](KeyMap& keys) {
    keys.try_emplace("openai", std::move(*key));
    return true;
  });
  if (!stored) return;
  std::error_code ec;
  fs::remove(legacy, ec);
}

}  // namespace auth

// The credentials state: the key file, the link file and the status they
// make. Every operation reads the files anew; nothing is cached.
#include <sys/stat.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "auth/auth.h"
#include "common/diag.h"
#include "files/held.h"
#include "text/text.h"

namespace auth {

namespace {

// A read that found no file: nothing to keep and no keys.
bool missing(const std::error_code& e) {
  return e == std::errc::no_such_file_or_directory || e == std::errc::not_a_directory;
}

// The link's own folder, held from the data folder down: a link in its
// place is someone else's, never read, written or deleted through.
std::expected<files::Held, files::Stop> link_folder(const fs::path& folder,
                                                    files::Make make = files::Make::No) {
  return files::Held::open(folder.parent_path(), folder, make);
}

std::string name_of(const fs::path& file) {
  return file.filename().native();
}

// Why the key file does not read; none when it reads or is not there.
std::optional<std::string> unreadable(const files::Held& data, std::string_view name) {
  auto bytes = data.read(name, FILE_CAP);
  if (!bytes) {
    if (missing(bytes.error())) return std::nullopt;
    return bytes.error().message();
  }
  if (auto keys = read_keys(*bytes); !keys) return keys.error().text;
  return std::nullopt;
}

// The kept copy holds keys: owner-only, whatever the damaged file had. A
// link is left alone, not its target changed.
void make_private(const files::Held& data, const fs::path& p) {
  (void)data.chmod(name_of(p), 0600);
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
  const auto data = files::folder_of(keys_path_);
  if (!data) return {};
  auto bytes = data->read(name_of(keys_path_), FILE_CAP);
  if (!bytes) return {};
  auto keys = read_keys(*bytes);
  if (!keys) return {};
  return std::move(*keys);
}

Result<void> Auth::keep_unreadable_keys() const {
  const auto data = files::folder_of(keys_path_);
  if (!data) return {};
  const auto problem = unreadable(*data, name_of(keys_path_));
  if (!problem) return {};
  const auto moved = data->move_aside(name_of(keys_path_));
  if (!moved) {
    diag::say("keys: {} could not be read ({}) and could not be moved to {}: {}", KEYS_FILE,
              *problem, moved.error().tried.string(), moved.error().error.message());
    return Err(std::string(COULDNT_SAVE_KEY));
  }
  if (!*moved) return {};
  make_private(*data, **moved);
  diag::say("keys: {} could not be read ({}); it was moved to {}", KEYS_FILE, *problem,
            (*moved)->string());
  return {};
}

Result<void> Auth::store_keys(const KeyMap& keys) const {
  TRY(keep_unreadable_keys());
  const auto data = files::folder_of(keys_path_, files::Make::Yes);
  if (!data) {
    diag::say("keys: {}", data.error().message());
    return Err(std::string(COULDNT_SAVE_KEY));
  }
  if (auto w = data->write(name_of(keys_path_), keys_json(keys), files::Access::Private); !w) {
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
  const auto folder = link_folder(chatgpt_folder_);
  if (!folder) return std::nullopt;
  auto bytes = folder->read(LINK_FILE, FILE_CAP);
  if (!bytes) return std::nullopt;
  auto link = read_link(*bytes);
  // Held to what the token decodes to, as the account's is.
  if (!link || !net::is_bearer_token(link->token)) return std::nullopt;
  return std::move(*link);
}

Result<void> Auth::save_link(const Link& link) const {
  // The data folder may be missing still; the link's own folder must be
  // ours alone.
  const auto folder = link_folder(chatgpt_folder_, files::Make::Yes);
  if (!folder) {
    diag::say("link: {}: {}", folder.error().at.string(), folder.error().error.message());
    return Err(std::string(COULDNT_SAVE_LINK));
  }
  if (auto own = folder->keep_private(); !own) {
    diag::say("link: {}: {}", chatgpt_folder_.string(), own.error().message());
    return Err(std::string(COULDNT_SAVE_LINK));
  }
  if (auto w = folder->write(LINK_FILE, to_json(link), files::Access::Private); !w) {
    diag::say("link: {}", w.error().message());
    return Err(std::string(COULDNT_SAVE_LINK));
  }
  return {};
}

void Auth::forget_link() const {
  if (const auto folder = link_folder(chatgpt_folder_)) (void)folder->remove(LINK_FILE);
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
  const auto folder = link_folder(auth.chatgpt_folder());
  if (!folder) return;
  auto bytes = folder->read(LEGACY_KEY_FILE, FILE_CAP);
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
  (void)folder->remove(LEGACY_KEY_FILE);
}

}  // namespace auth

/*
 * Derives the key that ties a saved list to its account from the e-mail, and builds from the saved
 * login what requests need.
 */
#include "crypto/crypto.h"
#include "forever/forever.h"
#include "text/text.h"

namespace forever {

std::string owner(std::string_view email) {
  const std::string key = text::to_lower(text::trim(email));
  const crypto::Digest digest = crypto::sha256(key);
  // Half of the 32-byte digest is kept, giving 32 hex digits.
  return crypto::hex(crypto::as_text(digest).substr(0, 16));
}

std::optional<Session> session(const account::Account& account) {
  auto saved = account.load();
  // A login saved without a battletag gives no session, and so no relay.
  if (!saved || !saved->battletag) return std::nullopt;
  return Session{.site = account.site(),
                 .token = std::move(saved->token),
                 .client = account.client(),
                 .owner = owner(saved->email)};
}

std::optional<Relay> relay(const account::Account& account) {
  auto s = session(account);
  if (!s) return std::nullopt;
  return Relay{.site = std::move(s->site), .token = std::move(s->token), .client = s->client};
}

}  // namespace forever

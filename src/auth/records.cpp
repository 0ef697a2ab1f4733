// The records of the credentials and their JSON forms.
#include <algorithm>

#include <fmt/format.h>

#include "auth/auth.h"
#include "config/config.h"
#include "json/fields.h"
#include "text/text.h"

namespace auth {

using json::optional_text;
using json::required_bool;
using json::required_text;
using json::text_or_null;

namespace {

// The credential files are the program's own: anything but valid UTF-8 is
// damage, not text to repair.
Checked<json::Value> parse_file(std::string_view bytes, bool reject_duplicates) {
  if (!text::is_valid_utf8(bytes)) return Bad("not UTF-8");
  // Each reader picks the flag: read_keys passes false and so takes a repeated id without an
  // error, while read_link and read_legacy_key pass true and fail on one.
  return json::parse(bytes, {.reject_duplicate_keys = reject_duplicates});
}

}  // namespace

namespace site {

std::string url(const files::EnvLookup& env) {
  return net::service_address(env("TALVON_SITE_URL"), config::CODE_NAME_SITE_URL);
}

}  // namespace site

// The object maps each provider id to its full key, in the order the map yields them. read_keys
// takes this same shape back, so the two must change together.
std::string keys_json(const KeyMap& keys) {
  std::vector<std::pair<std::string, json::Value>> members;
  members.reserve(keys.size());
  for (const auto& [id, key] : keys) members.emplace_back(id, json::Value(key));
  return json::to_pretty(json::Value::object(std::move(members)));
}

// Judges the key without its outer spaces and tabs, but trims only its own view, so the caller's
// text keeps them. With "  abc\t" the test runs on "abc" and passes; a text of nothing but spaces
// and tabs ends up empty and fails.
bool key_in_shape(std::string_view stored) {
  auto edge = [](char c) { return c == ' ' || c == '\t'; };
  while (!stored.empty() && edge(stored.front())) stored.remove_prefix(1);
  while (!stored.empty() && edge(stored.back())) stored.remove_suffix(1);
  return !stored.empty() && std::ranges::all_of(stored, text::is_ascii_visible);
}

// All or nothing: one value that is not a text fails the whole read, and the keys gathered before
// it are dropped with it.
Checked<KeyMap> read_keys(std::string_view bytes) {
  const json::Value v = TRY(parse_file(bytes, false));
  if (!v.is_object()) return Bad("not an object");
  KeyMap keys;
  for (const auto& m : v.as_object()) {
    // The id may be anything a page sent; the value is a secret. Neither is
    // named here.
    auto key = m.value().as_string();
    if (!key) return Bad("a key is not a text");
    keys.emplace(std::string(m.key()), std::string(*key));
  }
  return keys;
}

// Writes the members that read_link looks up by the same names. A rename on one side only would
// make stored links unreadable, since token, sharing and saved_at are required there.
std::string to_json(const Link& link) {
  json::Writer w(json::Writer::Style::Pretty);
  w.begin_object();
  w.key("token").value(json::Value(link.token));
  w.key("email").value(text_or_null(link.email));
  w.key("name").value(text_or_null(link.name));
  w.key("sharing").value(json::Value(link.sharing));
  w.key("saved_at").value(json::Value(static_cast<int64_t>(link.saved_at)));
  w.end_object();
  return w.take();
}

Checked<Link> read_link(std::string_view bytes) {
  const json::Value v = TRY(parse_file(bytes, true));
  if (!v.is_object()) return Bad("not an object");
  Link link;
  link.token = TRY(required_text(v, "token"));
  link.email = TRY(optional_text(v, "email"));
  link.name = TRY(optional_text(v, "name"));
  link.sharing = TRY(required_bool(v, "sharing"));
  link.saved_at = TRY(json::required_seconds(v, "saved_at"));
  return link;
}

// Works on a value that is already parsed, because read_issued finds the account nested inside a
// larger answer. The overload for bytes parses a whole answer and ends up here, so both apply the
// same rules.
Checked<SiteStatus> read_site_status(const json::Value& v) {
  if (!v.is_object()) return Bad("the ChatGPT account is not an object");
  SiteStatus status;
  status.email = TRY(optional_text(v, "email"));
  status.name = TRY(optional_text(v, "name"));
  status.sharing = TRY(required_bool(v, "sharing"));
  return status;
}

Checked<SiteStatus> read_site_status(std::string_view bytes) {
  return read_site_status(TRY(json::parse(bytes, {.reject_duplicate_keys = true})));
}

// The token and the account succeed or fail together: when the account part does not read, the
// error is returned and the token is dropped with the local answer.
Checked<Issued> read_issued(std::string_view bytes) {
  auto redeemed = TRY(handoff::read_redeemed(bytes, "chatgpt"));
  return Issued{.token = std::move(redeemed.token),
                .chatgpt = TRY(read_site_status(redeemed.member))};
}

// Accepts two shapes, an object such as {"api_key": "abc"} and a list such as ["abc"]; both give
// abc. An empty list, or one with two entries, is an error rather than a guess at which key
// counts.
Checked<std::string> read_legacy_key(std::string_view bytes) {
  // Only `api_key` may not repeat; the reader refuses any repeated member,
  // which the older version never wrote.
  const json::Value v = TRY(parse_file(bytes, true));
  if (v.is_array()) {
    if (v.size() != 1) return Bad("not a list of one key");
    auto key = v[0].as_string();
    if (!key) return Bad("the key is not a text");
    return std::string(*key);
  }
  if (!v.is_object()) return Bad("neither an object nor a list");
  return required_text(v, "api_key");
}

// The chatgpt and keys objects are written even when nothing is linked or stored, so a page can
// read their members without first checking that they exist. The values under keys are the hints
// held in the status.
std::string to_json(const AiStatus& status) {
  json::Writer w;
  w.begin_object();
  w.key("provider").value(text_or_null(status.provider));
  w.key("ready").value(json::Value(status.ready));
  w.key("chatgpt").begin_object();
  w.key("connected").value(json::Value(status.chatgpt.connected));
  w.key("email").value(text_or_null(status.chatgpt.email));
  w.key("name").value(text_or_null(status.chatgpt.name));
  w.key("sharing").value(json::Value(status.chatgpt.sharing));
  w.end_object();
  w.key("keys").begin_object();
  for (const auto& [id, hint] : status.keys) w.key(id).value(json::Value(hint));
  w.end_object();
  w.end_object();
  return w.take();
}

std::optional<std::string> key_hint(std::string_view key) {
  const std::string_view trimmed = text::trim(key);
  if (trimmed.empty()) return std::nullopt;
  const size_t chars = text::char_count(trimmed);
  size_t pos = 0;
  // The test for more than 4 comes first because chars - 4 is unsigned and would wrap to a huge
  // count for a shorter key. For "abcdefgh", 8 characters, the loop skips 4 and the hint becomes
  // "…efgh".
  for (size_t skipped = 0; chars > 4 && skipped < chars - 4; ++skipped) {
    text::next_char(trimmed, pos);
  }
  // pos is a byte offset, but it was moved one character at a time, so the cut cannot fall inside
  // a multi-byte character.
  return "\u2026" + std::string(trimmed.substr(pos));
}

}  // namespace auth

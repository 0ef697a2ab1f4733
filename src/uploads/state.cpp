/*
 * Converts the uploads' memory between JSON text and State, and moves it between memory and one
 * file in the archive folder. Decoding works from the outside in: each layer checks its own shape,
 * and the first fault gives up the whole document, which read_state then turns into an empty
 * state. The path overloads open the folder and pass on to the overloads that take a held one.
 * Keys written by to_json must stay in step with those the decoders look up, or a saved state
 * would not read back equal.
 */
#include "uploads/state.h"

#include "common/diag.h"
#include "json/fields.h"
#include "json/json.h"

namespace uploads {

namespace {

Checked<Sent> decode_sent(const json::Value& v) {
  if (!v.is_object()) return Bad("a part is not an object");
  Sent sent{.day = TRY(json::required_text(v, "day")),
            .digest = TRY(json::required_text(v, "digest"))};
  // Absent leaves the default false, which is how to_json stores a part that was not refused.
  if (const json::Value* refused = v.find("refused")) {
    const auto b = refused->as_bool();
    if (!b) return Bad("`refused` is not a boolean");
    sent.refused = *b;
  }
  return sent;
}

Checked<AccountState> decode_account(const json::Value& v) {
  if (!v.is_object()) return Bad("an account is not an object");
  AccountState account{.through = TRY(json::optional_text(v, "through"))};
  if (const json::Value* parts = v.find("parts")) {
    if (!parts->is_object()) return Bad("`parts` is not an object");
    for (const json::Member& m : parts->as_object()) {
      // A part that does not decode fails the account, and through it the whole state; no part is
      // dropped silently.
      account.parts.emplace(std::string(m.key()), TRY(decode_sent(m.value())));
    }
  }
  return account;
}

}  // namespace

Checked<State> decode_state(std::string_view bytes) {
  const json::Value v = TRY(json::parse(bytes));
  if (!v.is_object()) return Bad("not an object");
  State state;
  if (const json::Value* accounts = v.find("accounts")) {
    if (!accounts->is_object()) return Bad("`accounts` is not an object");
    for (const json::Member& m : accounts->as_object()) {
      state.accounts.emplace(std::string(m.key()), TRY(decode_account(m.value())));
    }
  }
  return state;
}

State read_state(const fs::path& archive) {
  const auto held = files::Held::any(archive);
  // A folder that cannot be opened counts as nothing remembered.
  if (!held) return {};
  return read_state(*held);
}

State read_state(const files::Held& archive) {
  const auto bytes = archive.read(STATE_FILE);
  if (!bytes) return {};
  auto state = decode_state(*bytes);
  // An unreadable state starts afresh: the service sees the same digests
  // once more, which costs requests, not data.
  if (!state) return {};
  return std::move(*state);
}

std::string to_json(const State& state) {
  json::Writer w;
  w.begin_object();
  w.key("accounts").begin_object();
  for (const auto& [id, account] : state.accounts) {
    w.key(id).begin_object();
    w.key("through").value(account.through);
    w.key("parts").begin_object();
    for (const auto& [name, sent] : account.parts) {
      w.key(name).begin_object();
      w.key("day").value(json::Value(sent.day));
      w.key("digest").value(json::Value(sent.digest));
      // Left out when false; decode_sent fills that in again, so the round trip keeps equality.
      if (sent.refused) w.key("refused").value(json::Value(true));
      w.end_object();
    }
    w.end_object();
    w.end_object();
  }
  w.end_object();
  w.end_object();
  return w.take();
}

void save(const fs::path& archive, const State& state) {
  const auto held = files::Held::any(archive, files::Make::Yes, files::Access::Private);
  // The caller gets no result: the log line is the only trace, and the state in memory is
  // unchanged.
  if (!held) {
    diag::say("uploads {}: {}", archive.string(), held.error().message());
    return;
  }
  save(*held, state);
}

void save(const files::Held& archive, const State& state) {
  // The full state is serialised on every save, not just the part that changed.
  if (auto w = archive.write(STATE_FILE, to_json(state), files::Access::Private); !w) {
    diag::say("uploads {}: {}", (archive / STATE_FILE).string(), w.error().message());
  }
}

}  // namespace uploads

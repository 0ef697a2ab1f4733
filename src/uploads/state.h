#pragma once
// What the uploads remember between passes, upload-state.json in the
// archive folder: per WoW account the last day whose parts were all
// handled, and the last handled version of every part.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "files/held.h"

namespace uploads {

namespace fs = std::filesystem;

inline constexpr std::string_view STATE_FILE = "upload-state.json";

// One handled version of a part.
struct Sent {
  std::string day;       // of the snapshot it came from
  std::string digest;    // SHA-256 of its canonical text, lowercase hex
  bool refused = false;  // the service or the size limits refused it
  friend bool operator==(const Sent&, const Sent&) = default;
};

struct AccountState {
  // The latest day before the day of its pass whose parts were all
  // handled; days up to it are not looked at again.
  std::optional<std::string> through;
  std::map<std::string, Sent> parts;  // by part name
  friend bool operator==(const AccountState&, const AccountState&) = default;
};

struct State {
  std::map<std::string, AccountState> accounts;  // by WoW account id
  friend bool operator==(const State&, const State&) = default;

  // The account's state, created empty when missing.
  AccountState& account(const std::string& id) { return accounts[id]; }
};

// The file's bytes: an object whose `accounts` (absent: none) maps ids to
// {through (text or null), parts}; `parts` absent is empty, null is wrong;
// each part needs its `day` and `digest` texts, `refused` is a boolean
// when present. Unknown keys are ignored; anything else wrong is an error.
Checked<State> decode_state(std::string_view bytes);
// The held archive folder's state; empty when missing or unreadable in any
// way (a link in its place too).
State read_state(const files::Held& archive);
// The same by the archive folder's path (tests, tools).
State read_state(const fs::path& archive);
// Compact: {"accounts":{id:{"through":...,"parts":{name:{"day","digest"[,
// "refused":true]}}}}}, maps in byte order.
std::string to_json(const State& state);
// Writes the state (owner-only); a failure is logged and the pass goes on.
void save(const files::Held& archive, const State& state);
void save(const fs::path& archive, const State& state);

}  // namespace uploads

/*
 * Turns a snapshot into uploadable parts: cleaning comes first, then cutting, then the text and
 * digest of each part. The order matters because cutting copies values as they stand. The cleaning
 * helpers answer none for "nothing changed", and that answer travels up the recursion, so a parent
 * is rebuilt only when something beneath it was edited.
 */
#include "uploads/parts.h"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "crypto/crypto.h"
#include "json/edit.h"
#include "text/text.h"

namespace uploads {

namespace {

using json::Value;
using Members = std::vector<std::pair<std::string_view, Value>>;

// The archive's reader refuses deeper values; nothing deeper is walked.
const size_t MAX_DEPTH = json::ParseOptions{}.max_depth;

// Both the cutting and the name check read this list, which keeps the names produced and the names
// accepted in step.
constexpr std::array<std::string_view, 3> SPLIT_TABLES = {"characters", "markets", "guildBanks"};

bool is_split_table(std::string_view key) {
  return std::find(SPLIT_TABLES.begin(), SPLIT_TABLES.end(), key) != SPLIT_TABLES.end();
}

// The object member by member: `edit` gives a member's new value, or none to
// keep it. The object is rebuilt only when some member changed; none
// otherwise.
template <class Edit>
Checked<std::optional<Value>> edited_object(const Value& object, Edit edit) {
  const auto members = object.as_object();
  std::optional<Members> rebuilt;
  for (size_t i = 0; i < members.size(); ++i) {
    std::optional<Value> changed = TRY(edit(members[i]));
    // The first change starts the copy and catches up on the members passed so far. With a change
    // at index 2 of 5, members 0 and 1 are copied here, and 2 to 4 are appended below.
    if (changed && !rebuilt) {
      rebuilt.emplace();
      rebuilt->reserve(members.size());
      for (size_t j = 0; j < i; ++j) rebuilt->emplace_back(members[j].key(), members[j].value());
    }
    if (rebuilt) {
      rebuilt->emplace_back(members[i].key(), changed ? std::move(*changed) : members[i].value());
    }
  }
  if (!rebuilt) return std::optional<Value>();
  // Edits replace values and never keys, so the members still have the order they were read in.
  return std::optional<Value>(Value::object_from_sorted(*rebuilt));
}

// The battletags taken out of `v`, or none when it holds none to take.
Checked<std::optional<Value>> strip_at(const Value& v, size_t depth) {
  if (v.is_array()) {
    if (depth >= MAX_DEPTH) return Bad("nested too deep");
    const auto items = v.as_array();
    std::optional<std::vector<Value>> rebuilt;
    for (size_t i = 0; i < items.size(); ++i) {
      std::optional<Value> changed = TRY(strip_at(items[i], depth + 1));
      if (changed && !rebuilt) rebuilt.emplace(items.begin(), items.begin() + i);
      if (rebuilt) rebuilt->push_back(changed ? std::move(*changed) : items[i]);
    }
    if (!rebuilt) return std::optional<Value>();
    return std::optional<Value>(Value::array_from(*rebuilt));
  }
  // Scalars leave before the depth test, so one directly inside the deepest allowed container
  // still passes.
  if (!v.is_object()) return std::optional<Value>();
  if (depth >= MAX_DEPTH) return Bad("nested too deep");
  return edited_object(v, [depth](const json::Member& m) -> Checked<std::optional<Value>> {
    std::optional<Value> own;
    // The tag is taken out first and the walk continues in the shortened object, so identities
    // nested inside this one are found too. A deeper result already includes this removal; without
    // one, `own` alone carries it.
    if (m.key() == "identity" && m.value().is_object()) own = json::without(m.value(), "battleTag");
    std::optional<Value> deeper = TRY(strip_at(own ? *own : m.value(), depth + 1));
    return deeper ? std::move(deeper) : std::move(own);
  });
}

}  // namespace

std::string account_id(std::string_view folder_name) {
  // The name is hashed as given, so a renamed folder counts as a different account.
  return crypto::sha256_hex(folder_name).substr(0, 32);
}

namespace strip {

Checked<Value> battletags(const Value& value) {
  std::optional<Value> changed = TRY(strip_at(value, 0));
  return changed ? std::move(*changed) : value;
}

}  // namespace strip

Checked<Value> clean(const Value& db) {
  if (!db.is_object()) return db;
  // No result from the removal means the member was absent, and `db` is used unchanged.
  Value out = json::without(db, "whisperHistory").value_or(db);
  if (const Value& characters = out["characters"]; characters.is_object()) {
    std::optional<Value> quiet =
        TRY(edited_object(characters, [](const json::Member& m) -> Checked<std::optional<Value>> {
          // An entry that is no object has no flag to lose and stays as it is. Only the entry's
          // own member is removed, not one nested deeper.
          if (!m.value().is_object()) return std::nullopt;
          return json::without(m.value(), "whisperHistoryEnabled");
        }));
    if (quiet) out = json::with_member(out, "characters", std::move(*quiet));
  }
  return strip::battletags(out);
}

// {"characters": {"A": 1}, "markets": [], "guildBanks": {}} gives "characters/A" and "markets": a
// split table that is not an object stays one part, and an empty one gives none. Names are not
// checked here, so an entry key containing "/" yields a name that name_accepted refuses.
std::vector<Part> cut(const Value& db) {
  std::vector<Part> parts;
  for (const json::Member& m : db.as_object()) {
    if (is_split_table(m.key()) && m.value().is_object()) {
      for (const json::Member& entry : m.value().as_object()) {
        parts.push_back({std::string(m.key()) + "/" + std::string(entry.key()), entry.value()});
      }
    } else {
      parts.push_back({std::string(m.key()), m.value()});
    }
  }
  return parts;
}

bool name_accepted(std::string_view name) {
  constexpr size_t MAX_NAME_BYTES = 64;
  constexpr size_t MAX_ENTRY_CHARS = 128;
  const size_t slash = name.find('/');
  if (slash == std::string_view::npos) {
    return !name.empty() && name.size() <= MAX_NAME_BYTES &&
           std::all_of(name.begin(), name.end(), [](char c) {
             return text::is_ascii_letter(c) || text::is_ascii_digit(c) || c == '_';
           });
  }
  // The first slash ends the table name, so "/x" fails here for its empty table and
  // "characters/a/b" fails below for its second slash.
  if (!is_split_table(name.substr(0, slash))) return false;
  const std::string_view entry = name.substr(slash + 1);
  if (entry.empty() || entry.find('/') != std::string_view::npos) return false;
  // Part names come from object keys, which the value model keeps valid.
  if (!text::is_valid_utf8(entry) || text::char_count(entry) > MAX_ENTRY_CHARS) return false;
  // The loop has no step of its own; next_char moves `pos` on. Whole characters are tested because
  // bytes 0x80 to 0x9F also occur inside ordinary letters, such as "À" (C3 80).
  for (size_t pos = 0; pos < entry.size();) {
    const char32_t c = text::next_char(entry, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;  // C0, DEL and C1 controls
  }
  return true;
}

// Equal values must give equal text, since the digest made from it decides whether a part is
// skipped as already sent.
std::string canonical(const Value& value) {
  return json::to_string(value);
}

// Covers the text before compression, so the gzip output has no influence on it.
std::string digest(std::string_view canonical_text) {
  return crypto::sha256_hex(canonical_text);
}

}  // namespace uploads

#pragma once
// A day's snapshot as the uploads see it: cleaned of what is never sent,
// cut into named parts, each identified by the digest of its canonical
// JSON text.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "json/json.h"

namespace uploads {

// The WoW account id of an account folder of the addon archive: the first
// 32 hex digits of the SHA-256 of its name.
std::string account_id(std::string_view folder_name);

// `talvonDB` without what is never sent: the top-level `whisperHistory`,
// every character's `whisperHistoryEnabled` and the battletags (see
// strip::battletags). A value that is not an object is left as it is.
// Values are immutable: only the paths that change are rebuilt, the rest is
// shared with `db`. An error for a value nested deeper than the archive's
// reader allows.
Checked<json::Value> clean(const json::Value& db);

namespace strip {
// Every object's `identity` member, when it is an object, without its
// `battleTag`, at any depth; `battleTag` anywhere else stays.
Checked<json::Value> battletags(const json::Value& value);
}  // namespace strip

struct Part {
  std::string name;
  json::Value value;
  friend bool operator==(const Part&, const Part&) = default;
};

// One part per top-level member of `db`, in key order, but for the objects
// `characters`, `markets` and `guildBanks`, which give one part per entry,
// named "<table>/<entry key>". No parts for a `db` that is not an object.
std::vector<Part> cut(const json::Value& db);

// The service takes "<table>/<entry>" of the three split tables, the entry
// 1 to 128 characters without "/" or control characters (C0, DEL, C1), and
// other names of 1 to 64 ASCII letters, digits and "_".
bool name_accepted(std::string_view name);

// The canonical text of a part: the value model's compact writer (object
// keys in byte order). Made once per part: its digest, the size check and
// the upload's body all come from the one text.
std::string canonical(const json::Value& value);
// Lowercase hex SHA-256 of a canonical text.
std::string digest(std::string_view canonical_text);

}  // namespace uploads

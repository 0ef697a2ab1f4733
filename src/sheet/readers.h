#pragma once
// Tolerant readers over the tracker addon's character tables. The addon
// writes loosely shaped Lua: lists may be arrays or keyed tables, numbers
// integers or floats, items bare chat links or small tables. These readers
// never fail: a value of the wrong shape gives nothing, an empty list or a
// dropped entry, so a sheet or a summary can always be built.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json.h"

namespace re2 {
class RE2;
}

namespace sheet {

// One stack of items. `id` is present only when greater than 0; `count` is at
// least 1 when read and the (saturating) sum of the counts once merged.
struct Stack {
  std::optional<int64_t> id;
  std::optional<int64_t> quality;  // 0 poor ... 7 heirloom; links may carry 8 or 9
  std::string name;                // never empty
  int64_t count = 1;
  friend bool operator==(const Stack&, const Stack&) = default;
};

// Bags or bank: the merged stacks, how many item entries the containers
// listed, and the total of their positive sizes.
struct Containers {
  std::vector<Stack> items;
  int64_t used = 0;
  int64_t slots = 0;
};

// One profession line; rank and max are 0 when absent.
struct Skill {
  std::string name;
  int64_t rank = 0;
  int64_t max = 0;
  friend bool operator==(const Skill&, const Skill&) = default;
};

struct Objective {
  std::string text;
  bool done = false;
  friend bool operator==(const Objective&, const Objective&) = default;
};

// One quest-log entry; `title` is never empty.
struct Quest {
  std::string title;
  std::optional<int64_t> level;
  std::optional<std::string> zone;
  bool complete = false;
  std::vector<Objective> objectives;
  friend bool operator==(const Quest&, const Quest&) = default;
};

// "(\d+)\s*/\s*(\d+)": the "have / need" count of a text objective. Compiled
// once per process and shared by all threads.
const re2::RE2& count_pattern();

// The elements of an array in order, or the values of an object in key order
// (byte order: a Lua table keyed 1, 2, 10 gives "1", "10", "2"); empty for
// anything else. The pointers borrow from `v`.
std::vector<const json::Value*> values(const json::Value& v);

// An integer from a number: integers as they are, floats rounded half away
// from zero and saturated to the signed 64-bit range. Anything else (numeric
// text included) gives nothing.
std::optional<int64_t> rounded_int(const json::Value& v);

// A string with Unicode white space trimmed at both ends; nothing for other
// kinds and for a text that trims to empty.
std::optional<std::string> words(const json::Value& v);

// The item id of a chat link: the digits right after the first "|Hitem:";
// nothing for no link, no digits, 0 or a number beyond 64 bits.
std::optional<int64_t> link_item_id(std::optional<std::string_view> link);

// The text between the first "|h[" and the first "]|h" after it, unchanged;
// nothing when either is missing or the text is empty.
std::optional<std::string> link_name(std::string_view link);

// The item quality a link carries: the digit after "|cnIQ" when present
// (anything else there gives nothing), otherwise the colour after "|cff".
std::optional<int64_t> link_quality(std::string_view link);

// One stack from a chat link or an item table; nothing when no name can be
// found or the value is of another kind.
std::optional<Stack> stack(const json::Value& v);

// Folds stacks of the same name and quality together (counts added, the
// first present id kept) and orders them by quality, best first (no quality
// counts as 1), then by name in byte order.
std::vector<Stack> merge(std::vector<Stack> stacks);

// The item entries and slot total of a list of containers, without reading
// the items themselves.
struct ContainerCounts {
  int64_t used = 0;
  int64_t slots = 0;
};
ContainerCounts container_counts(const json::Value& v);

// A list of containers ({size, items}) read whole.
Containers containers(const json::Value& v);

// Profession lines with a name, in list order.
std::vector<Skill> skills(const json::Value& v);

// Quest-log entries with a title, in list order.
std::vector<Quest> quests(const json::Value& v);

// JSON forms, keys in these orders:
// Stack {"id","name","count","quality"}, Skill {"name","rank","max"},
// Objective {"text","done"}, Quest {"title","level","zone","complete","objectives"}.
void write(json::Writer& out, const Stack& s);
void write(json::Writer& out, const Skill& s);
void write(json::Writer& out, const Objective& o);
void write(json::Writer& out, const Quest& q);

}  // namespace sheet

#pragma once
// The character data the assistant reads through its tools: an overview of
// one character and any one saved section in full. Both go into a language
// model's context, so they are shaped for it: chat-link markup becomes
// readable text, bookkeeping and private fields are left out, and every
// piece is cut down to a byte budget.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "json/json.h"
#include "wow/load.h"

namespace re2 {
class RE2;
}
namespace wow {

// The sections of a character table the overview carries, in this order.
inline constexpr std::array<std::string_view, 11> OVERVIEW_SECTIONS{
    "identity",    "progress", "money",      "played",   "durability", "gear",
    "professions", "questLog", "reputation", "lockouts", "spec"};

// Budgets in bytes of compact JSON.
inline constexpr size_t OVERVIEW_BUDGET = 6000;  // each overview section
inline constexpr size_t SECTION_BUDGET = 24000;  // one requested section

// The list lengths tried, in turn, to make a value fit.
inline constexpr std::array<size_t, 5> CAPS{80, 40, 20, 10, 5};

inline constexpr std::string_view TOO_LARGE =
    "This section is too large to show in full; ask about something more specific.";
inline constexpr std::string_view PRIVATE_SECTION = "That section is private.";

// A chat link: group 1 its kind (item, quest, spell...), 2 its id, 3 the
// shown name. Both patterns are compiled once and shared by all threads.
const re2::RE2& link_pattern();
// A colour or quality code, or the code that ends one.
const re2::RE2& color_pattern();

// Chat markup as plain text: "[Shadowfang] (item 2824)" for a link, colour
// codes removed. A text without "|" is returned as it is.
std::string simplify(std::string_view text);

// A copy for the model: texts simplified, the hidden keys left out of every
// object at any depth.
json::Value clean(const json::Value& v);

// The value when it fits the budget; else the first of its capped copies
// that fits; else the notice TOO_LARGE (a string, not an error).
json::Value fit(const json::Value& v, size_t budget);

// A copy with every list cut to at most `n` items, the cut ones replaced by
// the text "... {k} more not shown".
json::Value cap(const json::Value& v, size_t n);

// The assistant's overview of one character:
// {"moreSections","name","overview","savedMinutesAgo"}. `now` in Unix
// seconds. Blocks on file input.
Result<json::Value> character_view(LoadCache& cache, const std::string& folder,
                                   std::string_view key, uint64_t now);

// One saved section, shaped; or {"available","missing"} when the character
// has no such section. Blocks on file input.
Result<json::Value> section_view(LoadCache& cache, const std::string& folder, std::string_view key,
                                 std::string_view section);

}  // namespace wow

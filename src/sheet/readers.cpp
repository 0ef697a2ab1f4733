/*
 * Reads loosely shaped JSON about bags, skills and quests into plain structs and writes those
 * structs as JSON. The readers drop what they cannot use and do not report it: an entry without a
 * name or title is skipped, and an unreadable number becomes none or a default. values lets them
 * walk arrays and objects alike, words and rounded_int read single fields, and containers passes
 * each item through stack and the lot through merge. Pointers returned by values point into the
 * JSON, which has to outlive them.
 */
#include "sheet/readers.h"

#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "common/saturate.h"
#include "text/text.h"

namespace sheet {

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

using sat::add;

// Takes the text only if it is a number to its last character: "12" gives 12, while "12a", an
// empty text or a number beyond int64 gives none.
std::optional<int64_t> parse_i64(std::string_view digits) {
  int64_t n = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
    return std::nullopt;
  return n;
}

// True for the boolean true and for a number other than 0.
bool truthy(const json::Value& v) {
  if (auto b = v.as_bool()) return *b;
  if (auto n = v.as_number()) return *n != 0;
  return false;
}

// Keys have to be in lower case, because link_quality lowers the colour it found before comparing.
constexpr std::array<std::pair<std::string_view, int64_t>, 8> kColours = {{
    {"9d9d9d", 0},
    {"ffffff", 1},
    {"1eff00", 2},
    {"0070dd", 3},
    {"a335ee", 4},
    {"ff8000", 5},
    {"e6cc80", 6},
    {"00ccff", 7},
}};

std::optional<Objective> objective(const json::Value& v) {
  if (v.is_string()) {
    auto text = words(v);
    if (!text) return std::nullopt;
    // The last "have / need" in the text counts; a number too large to read
    // is taken as 0 for what was done and 1 for what is needed.
    re2::StringPiece input(*text);
    re2::StringPiece have, need;
    std::optional<std::pair<int64_t, int64_t>> last;
    // Each match moves input past itself, so last ends up with the final pair: "Wolves 3/8, Bears
    // 5/5" leaves 5 and 5 and counts as done.
    while (RE2::FindAndConsume(&input, count_pattern(), &have, &need)) {
      last = {parse_i64(std::string_view(have.data(), have.size())).value_or(0),
              parse_i64(std::string_view(need.data(), need.size())).value_or(1)};
    }
    // The matches are views into text, but last holds plain numbers, so it can still be read after
    // text is moved out.
    return Objective{std::move(*text), last && last->first >= last->second};
  }
  if (v.is_object()) {
    auto text = words(v["text"]);
    if (!text) return std::nullopt;
    const auto have = rounded_int(v["have"]);
    const auto need = rounded_int(v["need"]);
    // A count needs a positive target here, so 0 of 0 does not finish the objective; its own done
    // flag still can.
    const bool counted = have && need && *need > 0 && *have >= *need;
    return Objective{std::move(*text), counted || truthy(v["done"])};
  }
  return std::nullopt;
}

}  // namespace

// Compiled on first use and never destroyed, so it stays usable while static objects are being
// torn down.
const re2::RE2& count_pattern() {
  static const re2::RE2* pattern = new re2::RE2(R"((\d+)\s*/\s*(\d+))");
  return *pattern;
}

// Object keys are dropped and the members' order is kept, so {"1": a, "3": b} reads like [a, b].
// Any other type gives an empty list, which lets callers loop without checking first.
std::vector<const json::Value*> values(const json::Value& v) {
  std::vector<const json::Value*> out;
  if (v.is_array()) {
    out.reserve(v.size());
    for (const json::Value& e : v.as_array()) out.push_back(&e);
  } else if (v.is_object()) {
    out.reserve(v.size());
    for (const json::Member& m : v.as_object()) out.push_back(&m.value());
  }
  return out;
}

std::optional<int64_t> rounded_int(const json::Value& v) {
  if (auto i = v.as_int()) return *i;
  if (auto d = v.as_double()) {
    const double r = std::round(*d);  // half away from zero
    // The limits are tested before the cast, as converting a double outside int64 is undefined.
    // 2^63 is the first value too large, and kMax itself has no exact double, hence >=; -2^63 does
    // fit, so the lower test is strict.
    if (r >= 9223372036854775808.0) return kMax;
    if (r < -9223372036854775808.0) return kMin;
    return static_cast<int64_t>(r);
  }
  return std::nullopt;
}

std::optional<std::string> words(const json::Value& v) {
  auto s = v.as_string();
  if (!s) return std::nullopt;
  const std::string_view t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

std::optional<int64_t> link_item_id(std::optional<std::string_view> link) {
  if (!link) return std::nullopt;
  constexpr std::string_view marker = "|Hitem:";
  const size_t at = link->find(marker);
  if (at == std::string_view::npos) return std::nullopt;
  std::string digits;
  text::leading_digits(digits, link->substr(at + marker.size()));
  auto id = parse_i64(digits);
  // Zero counts as no item, just like missing digits or a number too large.
  if (!id || *id == 0) return std::nullopt;
  return id;
}

std::optional<std::string> link_name(std::string_view link) {
  const size_t open = link.find("|h[");
  if (open == std::string_view::npos) return std::nullopt;
  // Skips the three characters of the opening mark. In "|h[Hearthstone]|h" the name starts at 3
  // and the closing mark is found at 14, which leaves the 11 letters between.
  const size_t start = open + 3;
  const size_t close = link.find("]|h", start);
  if (close == std::string_view::npos || close == start) return std::nullopt;
  return std::string(link.substr(start, close - start));
}

std::optional<int64_t> link_quality(std::string_view link) {
  // This mark settles the answer: "|cnIQ4" gives 4, and without a digit after it the result is
  // none, with no look at a "|cff" colour.
  if (const size_t at = link.find("|cnIQ"); at != std::string_view::npos) {
    const size_t pos = at + 5;
    if (pos < link.size() && text::is_ascii_digit(link[pos])) return link[pos] - '0';
    return std::nullopt;
  }
  if (const size_t at = link.find("|cff"); at != std::string_view::npos) {
    const std::string_view rest = link.substr(at + 4);
    if (rest.size() < 6) return std::nullopt;
    const std::string colour = text::ascii_lower(rest.substr(0, 6));
    for (const auto& [hex, quality] : kColours)
      if (hex == colour) return quality;
  }
  return std::nullopt;
}

// An item is either a bare link, which counts as one piece and needs a name in it, or an object,
// whose own fields come first and whose link fills in a missing name, quality or id.
std::optional<Stack> stack(const json::Value& v) {
  if (auto link = v.as_string()) {
    auto name = link_name(*link);
    if (!name) return std::nullopt;
    return Stack{.id = link_item_id(*link),
                 .quality = link_quality(*link),
                 .name = std::move(*name),
                 .count = 1};
  }
  if (!v.is_object()) return std::nullopt;
  const std::optional<std::string_view> link = v["link"].as_string();
  std::optional<std::string> name = words(v["name"]);
  if (!name && link) name = link_name(*link);
  if (!name) return std::nullopt;

  std::optional<int64_t> quality = rounded_int(v["q"]);
  if (!quality && link) quality = link_quality(*link);
  int64_t count = 1;
  // A missing, unreadable or non-positive count becomes 1, so that no stack is empty; 2.6 is
  // rounded to 3.
  if (const json::Value* c = v.find("count")) count = rounded_int(*c).value_or(1);
  if (count < 1) count = 1;
  std::optional<int64_t> id = rounded_int(v["id"]);
  if (!id || *id <= 0) id = link_item_id(link);
  return Stack{.id = id, .quality = quality, .name = std::move(*name), .count = count};
}

std::vector<Stack> merge(std::vector<Stack> stacks) {
  std::vector<Stack> out;
  // (name, quality) -> index in out; a quality of none sorts apart from all.
  std::map<std::pair<std::string_view, std::optional<int64_t>>, size_t> seen;
  out.reserve(stacks.size());
  for (Stack& s : stacks) {
    auto it = seen.find({s.name, s.quality});
    if (it != seen.end()) {
      Stack& kept = out[it->second];
      kept.count = add(kept.count, s.count);
      // The id is not part of the key, so the first one known is kept: 5 Linen without an id and 3
      // Linen with id 7, of equal quality, become 8 with id 7.
      if (!kept.id) kept.id = s.id;
      continue;
    }
    out.push_back(std::move(s));
    // The key views the kept stack's name, which stays put: `out` never
    // grows past its reserved size.
    seen.emplace(std::pair{std::string_view(out.back().name), out.back().quality}, out.size() - 1);
  }
  // Runs after the merging because seen holds positions in out. A quality of none sorts as 1
  // though it was not merged with 1; the stable sort keeps two such stacks of one name in the
  // order they came.
  std::stable_sort(out.begin(), out.end(), [](const Stack& a, const Stack& b) {
    const int64_t qa = a.quality.value_or(1), qb = b.quality.value_or(1);
    if (qa != qb) return qa > qb;
    return a.name < b.name;
  });
  return out;
}

ContainerCounts container_counts(const json::Value& v) {
  ContainerCounts c;
  for (const json::Value* bag : values(v)) {
    if (!bag->is_object()) continue;
    if (auto size = rounded_int((*bag)["size"]); size && *size > 0) c.slots = add(c.slots, *size);
    // Counts entries, whether or not stack can read them, and not the pieces in a stack.
    c.used = add(c.used, static_cast<int64_t>(values((*bag)["items"]).size()));
  }
  return c;
}

Containers containers(const json::Value& v) {
  Containers out;
  // Counted before the merge, so used can exceed the number of items: a bag of size 16 with two
  // equal Linen stacks and one nameless entry gives 16 slots, 3 used and 1 item.
  const ContainerCounts counts = container_counts(v);
  out.used = counts.used;
  out.slots = counts.slots;
  std::vector<Stack> collected;
  for (const json::Value* bag : values(v)) {
    if (!bag->is_object()) continue;
    for (const json::Value* item : values((*bag)["items"]))
      if (auto s = stack(*item)) collected.push_back(std::move(*s));
  }
  out.items = merge(std::move(collected));
  return out;
}

std::vector<Skill> skills(const json::Value& v) {
  std::vector<Skill> out;
  for (const json::Value* line : values(v)) {
    if (!line->is_object()) continue;
    auto name = words((*line)["name"]);
    if (!name) continue;
    out.push_back({.name = std::move(*name),
                   .rank = rounded_int((*line)["rank"]).value_or(0),
                   .max = rounded_int((*line)["max"]).value_or(0)});
  }
  return out;
}

std::vector<Quest> quests(const json::Value& v) {
  std::vector<Quest> out;
  for (const json::Value* entry : values(v)) {
    if (!entry->is_object()) continue;
    auto title = words((*entry)["title"]);
    if (!title) continue;
    Quest q{.title = std::move(*title),
            .level = rounded_int((*entry)["level"]),
            .zone = words((*entry)["zone"])};
    for (const json::Value* o : values((*entry)["objectives"]))
      if (auto read = objective(*o)) q.objectives.push_back(std::move(*read));
    // all_of is true for an empty list, so without the first test a quest with no readable
    // objectives would count as complete.
    const bool all_done =
        !q.objectives.empty() && std::all_of(q.objectives.begin(), q.objectives.end(),
                                             [](const Objective& o) { return o.done; });
    q.complete = truthy((*entry)["complete"]) || all_done;
    out.push_back(std::move(q));
  }
  return out;
}

void write(json::Writer& out, const Stack& s) {
  out.begin_object();
  out.key("id");
  out.value(s.id);
  out.key("name").value(json::Value(s.name));
  out.key("count").value(json::Value(s.count));
  out.key("quality");
  out.value(s.quality);
  out.end_object();
}

void write(json::Writer& out, const Skill& s) {
  out.begin_object();
  out.key("name").value(json::Value(s.name));
  out.key("rank").value(json::Value(s.rank));
  out.key("max").value(json::Value(s.max));
  out.end_object();
}

void write(json::Writer& out, const Objective& o) {
  out.begin_object();
  out.key("text").value(json::Value(o.text));
  out.key("done").value(json::Value(o.done));
  out.end_object();
}

void write(json::Writer& out, const Quest& q) {
  out.begin_object();
  out.key("title").value(json::Value(q.title));
  out.key("level");
  out.value(q.level);
  out.key("zone").value(q.zone);
  out.key("complete").value(json::Value(q.complete));
  out.key("objectives").begin_array();
  // Each call adds one whole object to the open array, so a write overload has to close whatever
  // it opens.
  for (const Objective& o : q.objectives) write(out, o);
  out.end_array();
  out.end_object();
}

}  // namespace sheet

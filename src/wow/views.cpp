/*
 * Turns one character's saved tables into bounded JSON. Both views load the folder through the
 * cache, pick the character by key, and pass each section through clean and then fit. That order
 * matters: hidden fields and markup are gone before the size is measured, so they use up no
 * budget. An unknown character is an error, while an oversized or missing section still gives an
 * ordinary value.
 */
#include "wow/views.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "rt/rt.h"
#include "sheet/sheet.h"
#include "wow/characters.h"
#include "wow/load.h"

namespace wow {

// For "|cff0070dd|Hitem:2824:0|h[Shadowfang]|h|r" the groups are "item", "2824" and "Shadowfang";
// the fields after the id are matched but not captured.
const re2::RE2& link_pattern() {
  static const re2::RE2 re(R"(\|c[^|]*\|H([a-z]+):(-?\d+)[^|]*\|h\[([^\]]*)\]\|h\|r)");
  return re;
}

// An opening code is "|c" with eight hex digits, or "|cn", a name and a colon; "|r" closes either.
const re2::RE2& color_pattern() {
  static const re2::RE2 re(R"(\|c(?:[0-9a-fA-F]{8}|n[A-Za-z0-9_]+:)|\|r)");
  return re;
}

std::string simplify(std::string_view text) {
  std::string out(text);
  if (text.find('|') == std::string_view::npos) return out;
  // Links go first: their pattern needs the surrounding "|c" and "|r", which the colour pass
  // deletes.
  re2::RE2::GlobalReplace(&out, link_pattern(), R"([\3] (\1 \2))");
  re2::RE2::GlobalReplace(&out, color_pattern(), "");
  return out;
}

// Recurses through lists and objects. Member keys are copied unsimplified, and numbers, booleans
// and null pass through unchanged.
json::Value clean(const json::Value& v) {
  switch (v.kind()) {
    case json::Kind::String:
      return json::Value(simplify(*v.as_string()));
    case json::Kind::Array: {
      std::vector<json::Value> items;
      items.reserve(v.size());
      for (const auto& item : v.as_array()) items.push_back(clean(item));
      return json::Value::array(std::move(items));
    }
    case json::Kind::Object: {
      std::vector<std::pair<std::string, json::Value>> members;
      members.reserve(v.size());
      for (const auto& m : v.as_object()) {
        if (!is_hidden_key(m.key())) members.emplace_back(std::string(m.key()), clean(m.value()));
      }
      return json::Value::object(std::move(members));
    }
    default:
      return v;
  }
}

// The same limit holds at each depth, but objects keep their members and long texts stay whole, so
// a small `n` does not guarantee a small result.
json::Value cap(const json::Value& v, size_t n) {
  if (v.is_array()) {
    auto items = v.as_array();
    std::vector<json::Value> out;
    // One extra place for the notice that follows the kept items.
    out.reserve(std::min(items.size(), n) + 1);
    for (size_t i = 0; i < items.size() && i < n; ++i) out.push_back(cap(items[i], n));
    // A list of 100 with `n` 80 becomes 81 items, the last saying "... 20 more not shown".
    if (items.size() > n) out.emplace_back(fmt::format("... {} more not shown", items.size() - n));
    return json::Value::array(std::move(out));
  }
  if (v.is_object()) {
    std::vector<std::pair<std::string, json::Value>> members;
    members.reserve(v.size());
    for (const auto& m : v.as_object())
      members.emplace_back(std::string(m.key()), cap(m.value(), n));
    return json::Value::object(std::move(members));
  }
  return v;
}

json::Value fit(const json::Value& v, size_t budget) {
  if (json::compact_size(v) <= budget) return v;
  for (size_t n : CAPS) {
    // Each try cuts the original, not the previous copy, so the notice counts real items: 100
    // items at 40 report 60 more, whereas cutting the 81-item copy would report 41.
    json::Value capped = cap(v, n);
    if (json::compact_size(capped) <= budget) return capped;
  }
  return json::Value(TOO_LARGE);
}

namespace {

Result<FoundCharacter> find(LoadCache& cache, const std::string& folder, std::string_view key) {
  // A file that failed to load simply holds no character here.
  const LoadedAll loaded = load_all(cache, folder);
  auto found = find_character(loaded.files, key);
  if (!found) return Err(std::string(NO_SAVED_DATA));
  return std::move(*found);
}

bool is_overview_section(std::string_view name) {
  return std::find(OVERVIEW_SECTIONS.begin(), OVERVIEW_SECTIONS.end(), name) !=
         OVERVIEW_SECTIONS.end();
}

json::Value texts(const std::vector<std::string>& list) {
  std::vector<json::Value> items(list.begin(), list.end());
  return json::Value::array(std::move(items));
}

}  // namespace

// Each section is fitted on its own, so one huge section cannot crowd out the others; the eleven
// together may reach about 66,000 bytes. Sections the character lacks are skipped.
Result<json::Value> character_view(LoadCache& cache, const std::string& folder,
                                   std::string_view key, uint64_t now) {
  const FoundCharacter found = TRY(find(cache, folder, key));
  const CharacterSummary s = summary(key, found.value, found.mtime);

  std::vector<std::pair<std::string, json::Value>> overview;
  for (std::string_view name : OVERVIEW_SECTIONS) {
    if (const json::Value* section = found.value.find(name)) {
      overview.emplace_back(std::string(name), fit(clean(*section), OVERVIEW_BUDGET));
    }
  }
  std::vector<std::string> more;
  for (const auto& name : s.sections) {
    if (!is_overview_section(name)) more.push_back(name);
  }
  // The save time may lie ahead of `now`, where the unsigned subtraction would wrap; the age is
  // then 0. An age of 150 seconds shows as 2 minutes.
  const uint64_t age = now > s.saved_at ? now - s.saved_at : 0;
  return json::Value::object({
      {"moreSections", texts(more)},
      {"name", json::Value(s.name)},
      {"overview", json::Value::object(std::move(overview))},
      {"savedMinutesAgo", json::Value(static_cast<int64_t>(age / 60))},
  });
}

Result<json::Value> section_view(LoadCache& cache, const std::string& folder, std::string_view key,
                                 std::string_view section) {
  const FoundCharacter found = TRY(find(cache, folder, key));
  // Checked before the lookup, so a hidden name gets the same answer whether or not the character
  // has it.
  if (is_hidden_key(section)) return Err(std::string(PRIVATE_SECTION));
  if (const json::Value* value = found.value.find(section)) {
    return fit(clean(*value), SECTION_BUDGET);
  }
  std::vector<std::string> available;
  for (const auto& m : found.value.as_object()) {
    if (!is_hidden_key(m.key())) available.emplace_back(m.key());
  }
  // A successful result, not an error: it names the sections that can be asked for instead.
  return json::Value::object({
      {"available", texts(available)},
      {"missing", json::Value(section)},
  });
}

}  // namespace wow

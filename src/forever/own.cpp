#include "forever/own.h"

#include <algorithm>
#include <functional>
#include <tuple>
#include <unordered_map>

#include "text/text.h"

namespace forever {

namespace {

constexpr int64_t MIN_LEVEL = 10;

// A trimmed text that is not empty.
std::optional<std::string> trimmed(const json::Value& v) {
  const auto s = v.as_string();
  if (!s) return std::nullopt;
  const std::string_view t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// The tracker addon names its characters with a name and a surname; their
// slug is both lower-cased and joined by a hyphen.
std::optional<std::string> saved_slug(const json::Value& identity) {
  const auto name = identity["name"].as_string();
  const auto surname = identity["surname"].as_string();
  if (!name || !surname) return std::nullopt;
  const std::string_view first = text::trim(*name);
  const std::string_view second = text::trim(*surname);
  if (first.empty() || second.empty()) return std::nullopt;
  return text::to_lower(first) + "-" + text::to_lower(second);
}

// The region of a saved file's character: the client's region name, or its
// numeric region when the name is missing or unknown ("?"); a file without
// client information names it per character.
std::optional<Region> saved_region(const json::Value& client, const json::Value& identity) {
  if (!client.is_object()) {
    const auto named = identity["region"].as_string();
    return named ? region_named(*named) : std::nullopt;
  }
  const auto region_name = client["regionName"].as_string();
  if (region_name && !region_name->empty() && *region_name != "?") {
    return region_named(*region_name);
  }
  const auto number = client["region"].as_int();
  if (number == 1) return Region::Us;
  if (number == 3) return Region::Eu;
  return std::nullopt;
}

// Who an entry is: its region and slug.
using Who = std::pair<Region, std::string_view>;
Who who(const Own& o) {
  return {o.region, o.slug};
}
struct WhoHash {
  size_t operator()(const Who& w) const noexcept {
    return std::hash<std::string_view>{}(w.second) ^ static_cast<size_t>(w.first);
  }
};
// Who is held already, with the position of its first entry: one look-up
// per entry, not a walk of the list.
using Held = std::unordered_map<Who, size_t, WhoHash>;

void sort(std::vector<Own>& list) {
  std::stable_sort(list.begin(), list.end());
}

}  // namespace

bool operator<(const Own& a, const Own& b) {
  // std::string and std::optional compare as wanted: bytes as unsigned
  // values, a prefix first, none before any text.
  return std::tie(a.region, a.slug, a.guild) < std::tie(b.region, b.slug, b.guild);
}

std::optional<Own> own_from_character(const json::Value& character) {
  auto id = identified(character);
  if (!id) return std::nullopt;
  if (const auto level = character["level"].as_int(); level && *level < MIN_LEVEL) {
    return std::nullopt;
  }
  const json::Value& guild = character["guild"];
  return Own{.slug = std::move(id->slug),
             .guild = guild.is_object() ? trimmed(guild["name"]) : std::nullopt,
             .region = id->region};
}

std::vector<Own> own_from_saved_data(const std::optional<fs::path>& folder, wow::LoadCache& cache) {
  std::vector<Own> out;
  if (!folder) return out;
  // Files that cannot be loaded are only missing here; the loader has said
  // why on its own line.
  const wow::LoadedAll loaded = wow::load_all(cache, *folder);
  size_t room = 0;
  for (const wow::Loaded& file : loaded.files)
    room += (*file.value)["characters"].as_object().size();
  out.reserve(room);
  for (const wow::Loaded& file : loaded.files) {
    const json::Value& db = *file.value;
    if (db["sample"].as_bool() == true) continue;
    const json::Value& client = db["client"];
    for (const json::Member& m : db["characters"].as_object()) {
      const json::Value& identity = m.value()["identity"];
      const auto level = m.value()["progress"]["level"].as_int();
      auto slug = saved_slug(identity);
      const auto region = saved_region(client, identity);
      if (!slug || !region || !level || *level < MIN_LEVEL) continue;
      out.push_back(
          Own{.slug = std::move(*slug), .guild = trimmed(identity["guild"]), .region = *region});
    }
  }
  // In order of who they are, the first entry of each (the earlier file's)
  // ahead of its repeats, which go. What is left is in the list's order.
  std::stable_sort(out.begin(), out.end(),
                   [](const Own& a, const Own& b) { return who(a) < who(b); });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const Own& a, const Own& b) { return who(a) == who(b); }),
            out.end());
  return out;
}

std::vector<Own> merge(std::vector<Own> first, const std::vector<Own>& second) {
  // The position of the first entry of each character. The keys look into
  // the texts of both lists: `first` is given its full room at once, so
  // appending never moves them.
  first.reserve(first.size() + second.size());
  const size_t held_count = first.size();
  Held at;
  at.reserve(first.size() + second.size());
  for (size_t i = 0; i < first.size(); ++i) at.emplace(who(first[i]), i);
  for (const Own& entry : second) {
    const auto [held, added] = at.emplace(who(entry), first.size());
    if (added) {
      first.push_back(entry);
    } else if (!first[held->second].guild) {
      first[held->second].guild = entry.guild;
    }
  }
  // The lists come sorted as a rule: then only what was added is sorted and
  // merged in, with the same outcome as sorting the whole (held entries
  // ahead of equal added ones).
  const auto added = first.begin() + static_cast<std::ptrdiff_t>(held_count);
  if (!std::is_sorted(first.begin(), added)) {
    sort(first);
    return first;
  }
  if (!std::is_sorted(added, first.end())) std::stable_sort(added, first.end());
  std::inplace_merge(first.begin(), added, first.end());
  return first;
}

}  // namespace forever

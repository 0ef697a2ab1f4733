#include "forever/own.h"

#include <algorithm>
#include <tuple>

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

bool same(const Own& a, const Own& b) {
  return a.region == b.region && a.slug == b.slug;
}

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
      Own own{.slug = std::move(*slug), .guild = trimmed(identity["guild"]), .region = *region};
      if (std::any_of(out.begin(), out.end(), [&](const Own& o) { return same(o, own); })) {
        continue;
      }
      out.push_back(std::move(own));
    }
  }
  sort(out);
  return out;
}

std::vector<Own> merge(std::vector<Own> first, const std::vector<Own>& second) {
  for (const Own& entry : second) {
    auto held =
        std::find_if(first.begin(), first.end(), [&](const Own& o) { return same(o, entry); });
    if (held == first.end()) {
      first.push_back(entry);
    } else if (!held->guild) {
      held->guild = entry.guild;
    }
  }
  sort(first);
  return first;
}

}  // namespace forever

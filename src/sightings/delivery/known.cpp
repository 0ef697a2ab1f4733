/*
 * Keeps, per build and locale, the list of discovery ids the service already knows. refresh_known
 * gathers the scopes of discovery parts that have rows, skips those fetched recently and asks the
 * relay for the rest. The result goes into the state, where known_scope gives the key for finding
 * it again.
 */
#include "sightings/delivery/known.h"

#include <fmt/format.h>

#include <optional>
#include <set>
#include <string_view>

#include "text/text.h"

namespace sightings::delivery {

namespace {

std::string_view fact_text(const json::Value& client, std::string_view name) {
  return client[name].as_string().value_or("");
}

// Empty text passes, so callers must check the length themselves.
bool all(std::string_view s, bool (*is)(char)) {
  for (const char c : s) {
    if (!is(c)) return false;
  }
  return true;
}

// The build and locale of a scope that may be asked for; the two go into a
// feed name and a query, so nothing else gets through.
struct Scope {
  std::string_view build;
  std::string_view locale;
};
std::optional<Scope> valid(std::string_view scope) {
  // Cuts at the first colon: "12345:deDE" gives 12345 and deDE, while a second colon would end up
  // in the locale and fail the letter check.
  const size_t colon = scope.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const Scope s{scope.substr(0, colon), scope.substr(colon + 1)};
  if (s.build.empty() || s.build.size() > 12 || !all(s.build, text::is_ascii_digit))
    return std::nullopt;
  if (s.locale.size() != 4 || !all(s.locale, text::is_ascii_letter)) return std::nullopt;
  return s;
}

// The ids of a known list: an array of texts, nothing else.
std::optional<std::set<std::string, std::less<>>> ids_of(const json::Value& answer) {
  if (!answer.is_array()) return std::nullopt;
  std::set<std::string, std::less<>> ids;
  for (const json::Value& id : answer.as_array()) {
    const auto s = id.as_string();
    // One entry that is not text rejects the whole answer, so a list is never taken in part.
    if (!s) return std::nullopt;
    ids.emplace(*s);
  }
  return ids;
}

}  // namespace

std::string known_scope(const json::Value& client) {
  return fmt::format("{}:{}", fact_text(client, "build"), fact_text(client, "locale"));
}

bool refresh_known(const forever::Relay& relay, std::span<const Source> parts, State& state,
                   uint64_t now, const forever::FeedPlaces& places) {
  std::set<std::string> scopes;
  for (const Source& part : parts) {
    if (part.discovery && !part.rows.empty()) scopes.insert(known_scope(part.client));
  }
  bool changed = false;
  for (const std::string& scope : scopes) {
    if (const auto it = state.known.find(scope); it != state.known.end()) {
      const uint64_t fetched = it->second.fetched;
      // A fetch time ahead of `now` counts as age 0; plain unsigned subtraction would wrap to a
      // huge age.
      if ((now > fetched ? now - fetched : 0) < KNOWN_AGE) continue;
    }
    const auto s = valid(scope);
    if (!s) continue;
    Known& known = state.known[scope];
    // Stamped before the request, so a failed one also waits out KNOWN_AGE, and the ids from an
    // earlier fetch stay in use.
    known.fetched = now;
    changed = true;
    const auto answer = relay.collector_feed(
        fmt::format("known/{}/{}.json", s->build, s->locale),
        fmt::format("/api/app/sightings/known?build={}&locale={}", s->build, s->locale), places);
    if (!answer) continue;
    if (auto ids = ids_of(*answer)) known.ids = std::move(*ids);
  }
  return changed;
}

}  // namespace sightings::delivery

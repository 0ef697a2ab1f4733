/*
 * Builds the text keys under which the state files a source's checkpoints and batches, and the
 * value kept for a refused row. The keys are looked up in saved state, so changing a part or a
 * separator would leave stored entries unfound.
 */
#include "sightings/delivery/slot.h"

#include <fmt/format.h>

#include "config/config.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

namespace {

// A missing fact becomes empty text while its colon stays, so the later parts keep their places.
std::string_view fact_text(const Source& source, std::string_view name) {
  return source.client[name].as_string().value_or("");
}

}  // namespace

std::string slot(std::string_view game_id, const Source& source) {
  const std::string base = fmt::format("{}:{}:{}", game_id, source.source, source.install);
  const std::string_view build = fact_text(source, "build");
  const std::string_view locale = fact_text(source, "locale");
  if (source.discovery) {
    // The first row alone decides, so rows of both sorts must not be mixed in one source.
    if (source.rows.empty() || source.rows.front()["k"].as_string() == "trophy_pending")
      return fmt::format("{}:collector", base);
    return fmt::format("{}:{}:{}:finds:collector", base, build, locale);
  }
  if (source.source == QUILLORY)
    return fmt::format("{}:{}:{}:{}", base, build, locale, fact_text(source, "ruleset"));
  return base;
}

bool is_discovery_slot(std::string_view slot) {
  return slot.ends_with(":collector");
}

std::array<std::string, 2> earlier_slots(std::string_view game_id, const Source& source) {
  std::string a = fmt::format("{}:quillory:{}", game_id, source.install);
  std::string b =
      fmt::format("{}:{}:{}", a, fact_text(source, "build"), fact_text(source, "locale"));
  return {std::move(a), std::move(b)};
}

json::Value refused_value(const json::Value& row, const json::Value& client) {
  // A change of application version, client facts or row makes this value differ from the stored
  // one.
  return json::Value::array({json::Value(config::VERSION), digest(client), digest(row)});
}

}  // namespace sightings::delivery

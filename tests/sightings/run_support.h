#pragma once
// A delivery run against the fake service, with its state file in a
// temporary folder: the state before, the sources, the run's parameters,
// every state it saved, and the state file afterwards.
#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service_support.h"
#include "sightings/delivery/batch.h"
#include "sightings/delivery/run.h"
#include "sightings/delivery/slot.h"
#include "sightings/discoveries/discoveries.h"
#include "sightings/due.h"
#include "sightings/state.h"
#include "support/temp_dir.h"

namespace sightings_test {

namespace fs = std::filesystem;
using sightings::Source;
using sightings::State;
using sightings::delivery::Outcome;

inline constexpr uint64_t kDay = 86'400;
// 13:00 UTC.
inline constexpr uint64_t kNow = 19'675 * kDay + 13 * 3'600;
inline constexpr std::string_view kOwner = "0123456789abcdef0123456789abcdef";

inline json::Value client_facts() {
  return j(R"({"build":"58238","locale":"enUS","ruleset":"classic"})");
}

// A collector source with `regular` vendor rows and `finds` item rows (the
// latter become its discovery part).
inline Source collector(std::string install, size_t regular, size_t finds = 0,
                        std::optional<uint64_t> seq = std::nullopt, size_t from = 1) {
  Source s{.seq = seq,
           .install = std::move(install),
           .characters = {j(R"({"key":"Alice-Realm","name":"Alice"})")},
           .client = client_facts(),
           .source = "quillory"};
  for (size_t i = from; i < from + regular; ++i)
    s.rows.push_back(json::Value::object({{"k", "vendor"},
                                          {"npc", 11},
                                          {"item", static_cast<int64_t>(i)},
                                          {"seen_by", "Alice-Realm"}}));
  for (size_t i = from; i < from + finds; ++i)
    s.rows.push_back(
        json::Value::object({{"k", "item"}, {"item", static_cast<int64_t>(5'000 + i)}}));
  return s;
}

// The part of a source that the run works on: its regular or discovery part.
inline Source part_of(const Source& source, bool discovery) {
  for (Source& part : sightings::discoveries::split(source)) {
    if (part.discovery == discovery) return part;
  }
  throw std::runtime_error("the source has no such part");
}

struct RunSetup {
  Service svc;
  testing_support::TempDir dir;
  fs::path archive = dir / "archive";
  std::optional<fs::path> game;
  State state;
  std::vector<Source> sources;
  uint64_t now = kNow;
  sightings::Imports imports;
  // Answers false from its n-th call on; none: always true.
  std::optional<size_t> guard_fails_at;
  size_t guard_calls = 0;
  // The save of that number (from 1) fails; none: none does.
  std::optional<size_t> save_fails_at;
  std::vector<State> saves;
  sightings::delivery::Options options = kQuick;

  std::string before;  // the state file just before the run
  State after;         // and after it
  Outcome outcome = Outcome::ByState;

  // A wanted list fetched a moment ago, unless a test says otherwise.
  RunSetup() {
    state.secret = std::string(32, 'a');
    state.wanted_at = now - 10;
  }

  std::string gid() const { return sightings::game_id(game); }
  std::string key() const { return sightings::delivery_key(gid(), kOwner); }
  sightings::delivery::Delivery& record() { return state.delivery[key()]; }
  const sightings::delivery::Delivery& record_after() const { return after.delivery.at(key()); }
  std::string slot(const Source& source, bool discovery = false) const {
    return sightings::delivery::slot(gid(), part_of(source, discovery));
  }

  // Standing answers of the service.
  void on_stands() {
    record().first_drop = true;
    record().on_until = now + 10;
  }
  void enough_stands() {
    record().first_drop = true;
    record().enough_until = now + 10;
  }
  // Every row of the source's part accepted before.
  void all_sent(const Source& source, bool discovery = false) {
    const Source part = part_of(source, discovery);
    auto& sent = state.sent[slot(source, discovery)];
    for (const auto& row : sightings::due(part.rows, nullptr)) sent[row.key] = row.checkpoint;
  }
  // A batch of the part's rows as a run would have built it at `created`.
  sightings::delivery::Batch batch_of(const Source& source, uint64_t created,
                                      bool discovery = false) const {
    const Source part = part_of(source, discovery);
    const auto rows = sightings::due(part.rows, nullptr);
    auto b = sightings::delivery::new_batch(part, rows, created);
    if (!b) throw std::runtime_error(b.error().text);
    return *b;
  }

  Outcome go() {
    if (auto saved = sightings::save(archive, state); !saved)
      throw std::runtime_error(saved.error().text);
    before = testing_support::read_file(archive / sightings::STATE_FILE);
    sightings::delivery::Run run{
        .archive = archive,
        .game = game,
        .owner = std::string(kOwner),
        .relay = svc.relay,
        .sources = sources,
        .imports = imports,
        .now = now,
        .guard = [this] { return !guard_fails_at || ++guard_calls < *guard_fails_at; },
        .saver = [this](const fs::path& folder, const State& s) -> Checked<void> {
          saves.push_back(s);
          if (save_fails_at && saves.size() == *save_fails_at) return Bad("the disk is full");
          return sightings::save(folder, s);
        },
        .options = options,
        .places = {}};
    outcome = sightings::delivery::run_guarded(std::move(run));
    auto read = sightings::parse_state(testing_support::read_file(archive / sightings::STATE_FILE));
    if (!read) throw std::runtime_error(read.error().text);
    after = std::move(*read);
    return outcome;
  }

  size_t count(Route route) const { return svc.fake.requests(route).size(); }
  // The bodies of the posted batches, in order.
  std::vector<json::Value> posted() const {
    std::vector<json::Value> out;
    for (const auto& seen : svc.fake.requests(Route::Batch)) out.push_back(j(seen.body));
    return out;
  }
};

inline std::string batch_id(const json::Value& body) {
  return std::string(body["batchId"].as_string().value_or(""));
}

}  // namespace sightings_test

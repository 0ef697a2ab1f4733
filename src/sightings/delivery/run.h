#pragma once
// One delivery run: the step of a collector pass that talks to the maker's
// web service about sightings. It opens the delivery state and carries it
// forward, decides with the service whether and how much it takes, sends
// the batches slot by slot in turns under a budget of rows, works out up to
// where each collector install is delivered, stores the status word and
// hands the collector addon its Sync.lua.
//
// Nothing is lost and nothing is counted twice whenever the process dies: a
// batch is saved as pending before it is posted, and an answer is saved
// before the next batch is built. A batch whose answer never arrived is
// posted again, unchanged, by a later turn; the service knows it by its id.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "forever/forever.h"
#include "sightings/delivery/service.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

namespace fs = std::filesystem;

// At most this many rows are answered per run.
inline constexpr uint64_t ROW_BUDGET = 40'000;
// The most rows of one new batch.
inline constexpr size_t DISCOVERY_BATCH = 256;
inline constexpr size_t REGULAR_BATCH = 2'000;
// A batch pending this long is given up.
inline constexpr uint64_t GIVE_UP_AFTER = 1'814'400;
// How long the answers about the service's mode stand.
inline constexpr uint64_t OFF_FOR = 21'600;
inline constexpr uint64_t ON_FOR = 43'200;
inline constexpr uint64_t ENOUGH_FOR = 604'800;

// True while the user still shares, with the same game folder and sign-in.
using Guard = std::function<bool()>;
// Writes the whole state into the archive folder.
using Saver = std::function<Checked<void>(const fs::path& archive, const State& state)>;

struct Run {
  fs::path archive;                 // holds the delivery state file
  std::optional<fs::path> game;     // the pass's game folder
  std::string owner;                // the signed-in account's owner key
  forever::Relay relay;             // every request of the run goes through it
  std::vector<Source> sources;      // in the pass's order
  Imports imports;                  // handed on to the collector's Sync.lua
  uint64_t now = 0;                 // one time for the whole run
  Guard guard;                      // asked at the run's fixed points only
  Saver saver = sightings::save;    // every save of the run
  Options options = {};             // request time-outs
  forever::FeedPlaces places = {};  // where the known lists are fetched
  // The delivery state as the caller opened it under the same run lock,
  // which spares reading a large file twice; none: the run opens it.
  std::optional<State> opened = std::nullopt;
  // The pass, the only writer of the state file, keeps the state in memory
  // for the next pass when the run ends with it saved or unchanged.
  bool keep = false;
  // The files found clean against the state as the caller took it (see
  // sightings::clean_marks): their parts have nothing due.
  CleanMarks clean = {};
  // What each slot held when it was last found with nothing due against
  // the state as the caller took it (see sightings::take_row_memos).
  RowMemos memos = {};
};

// One entry of the work queue: a slot with what it has to send.
struct Work {
  std::string slot;
  // The eligible due rows, computed on first need and kept for the run;
  // taken from the front.
  std::optional<std::deque<DueRow>> rows;
  // The part the entry stands for; none for a slot that only has pending
  // batches.
  const Source* source = nullptr;
  bool discovery = false;
};

// The status word stored for an outcome; for ByState it depends on the
// record, see the run.
std::string_view word(Outcome outcome);

// The run. Never throws; every failure is an outcome (see Outcome).
Outcome run_guarded(Run run);

// How the sending loop ended: with the outcome the run goes on with, or
// with one it returns at once, skipping the rest of the run.
struct LoopEnd {
  Outcome outcome = Outcome::ByState;
  bool at_once = false;
};

// The sending loop over the work queue in the given mode (On or Enough),
// for the record under `delivery_key` of `state`. Saves after every change
// of a batch; a failed save prints "sightings checkpoint: ..." and ends the
// run at once with Retry.
LoopEnd deliver(const Run& run, State& state, std::string_view delivery_key,
                std::deque<Work>& queue, Mode mode);

}  // namespace sightings::delivery

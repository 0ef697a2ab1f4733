// "Has this file changed since I read it?": every place that keeps what it
// read of a file and serves it again while the file looks the same. A file
// written over in place with the same size and its modification time put
// back (a restore, `touch -r`, a tool that keeps times) must be read again.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "files/fault.h"
#include "json/json.h"
#include "kills/kills.h"
#include "sightings/collect.h"
#include "sightings/kept.h"
#include "sightings/state.h"
#include "sightings/worker/status.h"
#include "support/rewrite.h"
#include "support/temp_dir.h"
#include "wow/characters.h"
#include "wow/load.h"
#include "wow/watch.h"

namespace {

namespace fs = std::filesystem;
using testing_support::rewrite_in_place;
using testing_support::TempDir;
using testing_support::write_file;

fs::path saved(const fs::path& game, std::string_view file) {
  return game / "WTF" / "Account" / "ACC" / "SavedVariables" / file;
}

// A delivery state whose one record has the status `word`.
std::string delivery_state(std::string_view word) {
  sightings::State s;
  s.secret = std::string(64, 'a');
  s.delivery[sightings::delivery_key(sightings::game_id(std::nullopt), "owner")].status =
      std::string(word);
  return sightings::write_state(s);
}

std::string status_word(const sightings::State& s) {
  const auto it =
      s.delivery.find(sightings::delivery_key(sightings::game_id(std::nullopt), "owner"));
  return it == s.delivery.end() ? "-" : it->second.status;
}

// Two versions of one file, of the same length.
std::string tracker(char level) {
  return std::string(
             "TalvonDB = { characters = { [\"Ann-Realm\"] = { identity = { name = "
             "\"Ann\" }, progress = { level = 1") +
         level + " } } } }";
}

}  // namespace

TEST(Unchanged, RewrittenInPlaceWithItsTimePutBackIsReadAgain) {
  struct Row {
    const char* place;
    fs::path file;  // below the folder the place looks at
    std::string before;
    std::string after;
    // What the place makes of the (game or data) folder now; it keeps what
    // it needs between calls in the state the row's closure holds.
    std::function<std::function<std::string(const fs::path&)>()> make;
  };
  const auto load_cache = [] {
    auto cache = std::make_shared<wow::LoadCache>();
    return [cache](const fs::path& game) {
      const auto v = wow::load(*cache, saved(game, "Talvon.lua"), wow::Archive::Skip);
      return v ? json::to_string(**v) : v.error();
    };
  };
  const auto character_list = [] {
    auto cache = std::make_shared<wow::LoadCache>();
    return [cache](const fs::path& game) {
      return wow::to_json(wow::characters(*cache, game.string(), wow::Archive::Skip));
    };
  };
  const auto watcher = [] {
    // As the watcher's loop does, a look that was not settled is no
    // baseline: it looks again.
    return [](const fs::path& game) {
      for (;;) {
        const auto print = wow::fingerprint(game);
        if (print.settled) return std::to_string(print.saved);
      }
    };
  };
  const auto kill_counts = [] {
    auto cache = std::make_shared<kills::KillCache>();
    return [cache](const fs::path& game) {
      std::unique_lock lock(cache->mu);
      const auto found = kills::scan(game, *cache, lock);
      const auto it = found.find("ACC");
      if (it == found.end()) return std::string("none");
      std::string out;
      for (const auto& [name, count] : it->second.names) out += name + std::to_string(count);
      return out;
    };
  };
  // The collector pass: a file it found with nothing to deliver is marked
  // clean, and skipped (nothing returned) while its mark stays.
  const auto collector_pass = [] {
    auto cache = std::make_shared<wow::LoadCache>();
    auto clean = std::make_shared<sightings::CleanMarks>();
    return [cache, clean](const fs::path& game) {
      std::string out;
      for (auto& t : sightings::load_trackers(game, *cache, *clean)) {
        out += json::to_string(t.data);
        if (t.origin) clean->insert_or_assign(t.origin->file, *t.origin);
      }
      return out;
    };
  };
  // The delivery state kept in memory between passes, and the sync status's
  // copy of its records.
  const auto kept_state = [] {
    sightings::forget_kept();
    return [](const fs::path& data) {
      auto state = sightings::take_state(data / "archive");
      if (!state) return state.error().text;
      std::string out = status_word(*state);
      sightings::keep_state(data / "archive", std::move(*state), {}, {});
      return out;
    };
  };
  const auto status_cache = [] {
    auto cache = std::make_shared<sightings::worker::StatusCache>();
    return [cache](const fs::path& data) {
      return cache->lookup(data / "archive", std::nullopt, "owner").word.value_or("-");
    };
  };
  const fs::path tracker_file = saved("", "Talvon.lua");
  const fs::path state_file = fs::path("archive") / sightings::STATE_FILE;
  const Row rows[] = {
      {"load cache", tracker_file, tracker('0'), tracker('5'), load_cache},
      {"character list", tracker_file, tracker('0'), tracker('5'), character_list},
      {"saved-data watcher", tracker_file, tracker('0'), tracker('5'), watcher},
      {"kill counts", saved("", "Tally.lua"), "TallyDB = { kills = { Gnoll = 3 } }",
       "TallyDB = { kills = { Gnoll = 7 } }", kill_counts},
      {"collector pass", tracker_file, tracker('0'), tracker('5'), collector_pass},
      {"kept delivery state", state_file, delivery_state("wait"), delivery_state("sent"),
       kept_state},
      {"sync status", state_file, delivery_state("wait"), delivery_state("sent"), status_cache},
  };
  // Also with change times as a file system with a coarse clock records
  // them: the rewrite, right after the look, then keeps the whole stamp.
  for (const bool coarse : {false, true}) {
    files::fault::coarse_change_times(coarse);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.place) + (coarse ? ", coarse change times" : ""));
      TempDir dir;
      const fs::path game = dir.path();
      const fs::path file = game / row.file;
      write_file(file, row.before);
      const auto look = row.make();
      look(game);
      const std::string untouched = look(game);
      rewrite_in_place(file, row.after);
      const std::string second = look(game);
      EXPECT_NE(second, untouched);
      // What a fresh look at the new bytes makes of them (the watcher's
      // digest aside: a fresh look has no earlier one to differ from).
      if (std::string(row.place) != "saved-data watcher") {
        EXPECT_EQ(second, row.make()(game));
      }
    }
  }
  files::fault::coarse_change_times(false);
}

// The pages load the tracker file at start; the collector's first pass then
// finds the same version in the load cache instead of parsing it again.
TEST(Unchanged, ACollectorPassAfterStartParsesTheTrackerFileOnce) {
  TempDir dir;
  const fs::path game = dir.path();
  write_file(saved(game, "Talvon.lua"), tracker('0'));
  wow::LoadCache cache;
  ASSERT_TRUE(wow::load(cache, saved(game, "Talvon.lua"), wow::Archive::Skip));
  ASSERT_EQ(cache.parses.load(), 1u);
  sightings::CleanMarks clean;
  EXPECT_EQ(sightings::load_trackers(game, cache, clean).size(), 1u);
  EXPECT_EQ(sightings::load_trackers(game, cache, clean).size(), 1u);
  EXPECT_EQ(cache.parses.load(), 1u);
}

// Every reader of the AddOns folder while an install swaps the tracker
// addon's folder between two versions again and again: each reading names
// the old or the new version, never an addon that is not there.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "addons/addons.h"
#include "addons/staging.h"
#include "addons/status.h"
#include "support/temp_dir.h"
#include "wow/characters.h"
#include "wow/detect.h"
#include "wow/load.h"

namespace wow_test {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::write_file;

// Dereferenced during static initialisation, so the id has to be one that find() knows.
const addons::KnownAddon& kTalvon = *addons::find("talvon");

// The version a reader reports comes from the .toc file; core.lua gives the folder a second file
// that changes with it.
void write_addon(const fs::path& folder, std::string_view version) {
  write_file(folder / "Talvon.toc", fmt::format("## Version: {}\n", version));
  write_file(folder / "core.lua", fmt::format("-- {}\n", version));
}

// Turns a bad reading into words that can never equal a version, so the final comparison catches
// it and can print it.
std::string reading(const addons::AddonInfo& info) {
  return !info.installed ? "not installed" : info.version.value_or("no version");
}

struct Reader {
  std::string name;
  std::function<std::string(const fs::path& game)> read;
};

TEST(AddonSwap, EveryReaderFindsTheOldOrTheNewVersionNeverNone) {
  wow::LoadCache cache;
  // All four run at the same time as the swaps, and the first two share one LoadCache, so the
  // cache is read from two threads at once. Errors and missing rows come back as text too and
  // count as wrong readings.
  const std::vector<Reader> readers{
      {"the character list",
       [&](const fs::path& game) {
         const auto payload = wow::characters(cache, game.string(), wow::Archive::Skip);
         return payload.addon ? reading(*payload.addon) : "no addon record";
       }},
      {"the folder check",
       [&](const fs::path& game) {
         const auto info = wow::inspect(cache, game);
         return info ? reading(info->addon) : info.error();
       }},
      {"the addon folder information",
       [](const fs::path& game) { return reading(addons::info(game, kTalvon.folder)); }},
      {"the status list",
       [](const fs::path& game) {
         for (const auto& row : addons::status_list(game)) {
           if (row.id == kTalvon.id) {
             return reading({.installed = row.installed, .version = row.version});
           }
         }
         return std::string("no row");
       }},
  };
  for (const bool renames : {false, true}) {
    SCOPED_TRACE(renames ? "by two renames" : "by an exchange");
    TempDir game;
    fs::create_directories(game / "WTF/Account");
    const auto staging = addons::Staging::of(addons::addons_dir(game.path()), kTalvon);
    // The old version must be in place before any reader starts; otherwise "not installed" would
    // be a correct reading.
    write_addon(staging.live(), "1.0.0");
    std::atomic<bool> done{false};
    std::string swap_error;
    std::thread swapper([&] {
      // In the second round the hook reports an error at the exchange step, as if the system could
      // not do it, and so sends the swap down its path of two renames.
      const auto hook = [&](addons::Step step) {
        return renames && step == addons::Step::Exchange
                   ? std::make_error_code(std::errc::invalid_argument)
                   : std::error_code();
      };
      // Live starts at 1.0.0 and i = 0 stages 2.0.0, i = 1 stages 1.0.0 again, so each swap really
      // changes the version. The loop stops at the first error, and done is still set, so the
      // readers end.
      for (int i = 0; i < 300 && swap_error.empty(); ++i) {
        write_addon(staging.staged(), i % 2 == 0 ? "2.0.0" : "1.0.0");
        if (auto swapped = addons::swap(staging, hook); !swapped) swap_error = swapped.error().text;
        if (auto recovered = addons::recover(staging); !recovered) {
          swap_error = recovered.error().text;
        }
      }
      done = true;
    });
    // Sized before the threads start and never resized. Each thread writes only the map at its own
    // index, so no lock is needed.
    std::vector<std::map<std::string, int>> readings(readers.size());
    std::vector<std::thread> threads;
    for (size_t r = 0; r < readers.size(); ++r) {
      // r is captured by value because the loop goes on changing it while the thread runs.
      threads.emplace_back([&, r] {
        while (!done) {
          ++readings[r][readers[r].read(game.path())];
          // Readers that overlap one another without a pause would keep
          // the swap waiting throughout (the lock prefers no one).
          std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
      });
    }
    // The swapper is joined first, since the readers run until it sets done. swap_error and the
    // readings are looked at only after these joins, so they need no other synchronisation.
    swapper.join();
    for (auto& t : threads) t.join();
    EXPECT_EQ(swap_error, "");
    for (size_t r = 0; r < readers.size(); ++r) {
      for (const auto& [seen, count] : readings[r]) {
        EXPECT_TRUE(seen == "1.0.0" || seen == "2.0.0")
            << readers[r].name << ": " << count << " readings of " << seen;
      }
    }
  }
}

}  // namespace
}  // namespace wow_test

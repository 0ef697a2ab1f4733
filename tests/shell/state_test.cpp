/*
 * Checks three small rules of the shared state: when a game save makes the roster stale, how far a
 * random delay may reach, and when a game folder counts as chosen. The first two need no running
 * shell and use fixed times or many draws; the last stores a folder through the harness and reads
 * it back.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <set>

#include "harness.h"

namespace shell_test {
namespace {

// Times are in seconds. A last refresh of 0 means none so far, so it is stale even at 5, where the
// difference alone would say otherwise. For 10,000 and 9,000 a plain unsigned subtraction would
// wrap to a huge age and wrongly report stale.
TEST(Kick, GameSaveMarksTheRosterStaleAfterHalfAnHour) {
  struct Row {
    uint64_t last_refresh;
    uint64_t now;
    bool stale;
  };
  const std::vector<Row> rows = {
      {0, 5, true},             // no refresh yet
      {10'000, 11'000, false},  // 1,000 s after
      {10'000, 11'799, false},
      {10'000, 11'800, true},  // exactly 1,800 s
      {10'000, 9'000, false},  // a clock that went back counts as 0 s
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.now);
    shell::Kick kick;
    kick.last_refresh = row.last_refresh;
    kick.game_saved(row.now);
    EXPECT_EQ(shell::Kick::take(kick.roster_stale), row.stale);
    EXPECT_TRUE(shell::Kick::take(kick.data_saved));
    // Taking a flag clears it, so one save is handled once.
    EXPECT_FALSE(shell::Kick::take(kick.data_saved));
    EXPECT_TRUE(woken(kick.sightings_wake));
    EXPECT_TRUE(woken(kick.roster_wake));
  }
}

TEST(Kick, SpreadStaysWithinItsBound) {
  EXPECT_EQ(shell::spread(0s), 0ms);
  // The bound is cut to whole milliseconds: 999us becomes 0ms and leaves no room for a delay.
  EXPECT_EQ(shell::spread(999us), 0ms);
  EXPECT_LE(shell::spread(1ms), 1ms);
  std::set<int64_t> seen;
  for (int i = 0; i < 2000; ++i) {
    const auto d = shell::spread(600s);
    ASSERT_GE(d.count(), 0);
    ASSERT_LE(d.count(), 600'000);
    seen.insert(d.count());
  }
  EXPECT_GT(seen.size(), 1000u);  // spread out, not one fixed delay
}

// One rule for whether a game folder is chosen (an empty text is none) and
// one sentence for each situation.
TEST(AppState, GameFolderOrTheSentenceForItsAbsence) {
  Harness h;
  const std::string there = h.home.path().string();
  const std::string gone = (h.home.path() / "moved away").string();
  // The disk check is passed in as a function, so the rule itself does not touch the file system.
  auto is_dir = [](const std::filesystem::path& p) { return std::filesystem::is_directory(p); };
  struct Row {
    const char* name;
    std::optional<std::string> stored;
    Result<std::string> expected;
  };
  const std::vector<Row> rows = {
      {"none", std::nullopt, Err("Choose your World of Warcraft folder in Quillory first.")},
      {"empty", "", Err("Choose your World of Warcraft folder in Quillory first.")},
      {"gone", gone, Err("Quillory can't find your World of Warcraft folder. Choose it again.")},
      {"there", there, there},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    ASSERT_TRUE(h.state().change([&](auto& s) { s.wow_path = row.stored; }));
    EXPECT_EQ(shell::game_folder_or_err(h.state(), is_dir), row.expected);
    // game_folder() looks at the stored text alone, so it has a value for "gone" too. Only
    // game_folder_or_err asks whether the folder is still there.
    EXPECT_EQ(h.state().game_folder().has_value(),
              row.name == std::string_view("gone") || row.name == std::string_view("there"));
  }
}

}  // namespace
}  // namespace shell_test

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "game_app.h"

namespace {

// What the game data reader plugs into the shell: its eight commands, the
// load cache as a shared state (its snapshots in the data folder) and the
// watcher thread.
TEST(Install, CommandsCacheAndWatcher) {
  shell_test::Harness bare;
  wow_test::GameApp h;
  const auto before = bare.app->commands().registered();
  const auto after = h.app->commands().registered();
  std::set<std::string_view> added(after.begin(), after.end());
  for (auto name : before) added.erase(name);
  EXPECT_THAT(added, testing::UnorderedElementsAre("wow_detect", "wow_inspect", "wow_characters",
                                                   "wow_character", "wow_sheet", "wow_section",
                                                   "wow_find_item", "wow_latest_screenshot"));
  EXPECT_EQ(h.loads()->root, h.data() / "archive" / "addon");
  ASSERT_EQ(h.app->startup().threads.size(), 1u);
  EXPECT_EQ(h.app->startup().threads[0].area, "watcher");
  EXPECT_TRUE(h.app->startup().tasks.empty());
}

}  // namespace

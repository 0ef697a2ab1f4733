/*
 * Runs the `wow_sheet` command against two saved accounts that share one character key, so the
 * name in the answer tells which account it came from. It also covers the refusals and a damaged
 * account file.
 */
#include <gtest/gtest.h>

#include "game_app.h"
#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;

constexpr std::string_view ACCOUNT_A = R"(TalvonDB = { characters = {
  ["Thrall-Realm"] = { identity = { name = "Thrall" }, bags = {} },
} })";
// Jaina exists only here, so finding her proves that the search goes on past the first account.
constexpr std::string_view ACCOUNT_B = R"(TalvonDB = { characters = {
  ["Thrall-Realm"] = { identity = { name = "Other Thrall" } },
  ["Jaina-Realm"] = { identity = { name = "Jaina" } },
} })";

TEST(SheetCommand, FindsTheCharacterInTheFirstAccount) {
  wow_test::GameApp h;
  EXPECT_EQ(h.call("wow_sheet", R"({"key":"Thrall-Realm"})"),
            shell_test::error_text("Choose your World of Warcraft folder in Quillory first."));

  TempDir client;
  wow_test::write_tracker(client.path(), "AAA", ACCOUNT_A);
  wow_test::write_tracker(client.path(), "BBB", ACCOUNT_B);
  h.set_folder(client.path().string());

  const auto thrall = h.call("wow_sheet", R"({"key":"Thrall-Realm"})");
  ASSERT_TRUE(thrall.ok) << thrall.json;
  const auto v = wow_test::Harness::parsed(thrall);
  EXPECT_EQ(v["summary"]["name"], json::Value("Thrall"));
  // An empty Lua table could be a list or an object; the sheet must give a list.
  EXPECT_EQ(v["bags"], json::Value::array({}));

  const auto jaina = h.call("wow_sheet", R"({"key":"Jaina-Realm"})");
  EXPECT_EQ(wow_test::Harness::parsed(jaina)["summary"]["name"], json::Value("Jaina"));

  EXPECT_EQ(h.call("wow_sheet", R"({"key":"Nobody"})"),
            shell_test::error_text("That character has no saved data."));
  EXPECT_FALSE(h.call("wow_sheet", "{}").ok);

  // An unreadable account file is dropped; its characters are simply not there.
  wow_test::write_tracker(client.path(), "AAA", "TalvonDB = {");
  // The same app answered from AAA before, so this also shows that the rewritten file is noticed.
  EXPECT_EQ(wow_test::Harness::parsed(
                h.call("wow_sheet", R"({"key":"Thrall-Realm"})"))["summary"]["name"],
            json::Value("Other Thrall"));
}

}  // namespace

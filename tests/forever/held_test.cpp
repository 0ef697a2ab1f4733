// Folders swapped for links while the roster and the archive are at work:
// between every check and its act (through the files seam), and by a second
// thread that renames them to links and back. Nothing outside the data
// folder is written, replaced, deleted or read as the user's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive.h"
#include "fakes/maker.h"
#include "forever/forever.h"
#include "forever/prune.h"
#include "json/json.h"
#include "support/net_client.h"
#include "support/swap.h"
#include "support/temp_dir.h"
#include "wow/snapshot.h"

namespace {

namespace fs = std::filesystem;
using fakes::FakeMaker;
using forever::Own;
using forever::Region;
using json::Value;
using testing_support::for_every_point;
using testing_support::quietly;
using testing_support::swapped_at;
using testing_support::Swapper;
using testing_support::TempDir;
using testing_support::tree;
using testing_support::write_file;

constexpr uint64_t kNow = FakeMaker::MEMBER_FETCHED_AT + 1000;
constexpr uint64_t kTrimNow = 1'710'936'000;  // 2024-03-20

std::string roster_answer() {
  return json::to_string(Value::object({
      {"fetchedAt", static_cast<int64_t>(kNow - 5)},
      {"guild",
       Value::object({{"id", 7}, {"name", "Night Watch"}, {"slug", "nw"}, {"memberCount", 1}})},
      {"members", Value::array({Value::object(
                      {{"name", "N"}, {"slug", "ana-bell"}, {"level", 60}, {"rank", 2}})})},
  }));
}

std::string bulky_snapshot() {
  return *archive::gzip(json::to_string(Value::object(
      {{"talvonDB", Value::object({{"markets", Value::array({1, 2})}, {"settings", 3}})}})));
}

// Someone else's folder, holding files named as the program names its own.
void fill_outside(const fs::path& outside) {
  const std::string stale = forever::to_json(
      *forever::decode_member(FakeMaker::member_record("ana-bell", kNow - 40 * 86400)));
  for (int i = 0; i < 20; ++i)
    write_file(outside / ("character-x" + std::to_string(i) + ".json"), stale);
  write_file(outside / "character-ana-bell.json", "theirs");
  write_file(outside / "guild-nw.json", "theirs");
  write_file(outside / "account-characters.json", "theirs");
  write_file(outside / "2024-01-01.json.gz", bulky_snapshot());
  write_file(outside / "not-a-day.json.gz", bulky_snapshot());
}

struct Place {
  std::string name;
  std::string folder;  // below the data folder, swapped for the link
};

// The roster's work: sync with the guild pass, then prune; the trim of the
// addon archive. `data` is the data folder.
void sync_once(const fs::path& data, const FakeMaker& maker) {
  forever::Relay relay{
      .site = maker.url(), .token = "tok", .client = testing_support::test_client()};
  (void)forever::sync(data / "archive" / "forever",
                      {Own{.slug = "ana-bell", .guild = "Night Watch", .region = Region::Us},
                       Own{.slug = "eve-moss", .region = Region::Eu}},
                      kNow, relay, true, true);
}

void prune_once(const fs::path& data) {
  forever::prune(data / "archive" / "forever", kNow + 30 * 86400);
}

void trim_once(const fs::path& data) {
  forever::trim(data / "archive", kTrimNow);
}

// A data folder with a roster and an archive of the program's own.
void fill_data(const fs::path& data) {
  const fs::path roster = data / "archive" / "forever";
  for (const char* region : {"us", "eu"}) {
    fs::create_directories(roster / region);
    for (int i = 0; i < 3; ++i)
      write_file(roster / region / ("character-x" + std::to_string(i) + ".json"), "{}");
  }
  write_file(roster / "account-characters.json", "{}");
  for (const char* day : {"2024-01-01", "2024-01-02"})
    write_file(data / "archive" / "addon" / "ACC" / (std::string(day) + ".json.gz"),
               bulky_snapshot());
  write_file(data / "archive" / "addon" / "ACC" / "not-a-day.json.gz", bulky_snapshot());
  fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
}

struct Act {
  std::string name;
  std::function<void(const fs::path& data, const FakeMaker& maker)> run;
  std::vector<std::string> folders;  // swapped, one at a time
};

std::vector<Act> acts() {
  return {
      {"sync",
       [](const fs::path& d, const FakeMaker& m) { sync_once(d, m); },
       {"archive/forever/us", "archive/forever"}},
      {"prune",
       [](const fs::path& d, const FakeMaker&) { prune_once(d); },
       {"archive/forever/us", "archive/forever"}},
      {"trim",
       [](const fs::path& d, const FakeMaker&) { trim_once(d); },
       {"archive/addon/ACC", "archive/addon"}},
  };
}

TEST(HeldFolders, ALinkSwappedInAtEveryPointLeadsNowhere) {
  FakeMaker maker;
  maker.otherwise(FakeMaker::Roster::Guild, FakeMaker::Reply{.body = roster_answer()});
  for (const Act& act : acts()) {
    for (const std::string& folder : act.folders) {
      SCOPED_TRACE(act.name + " with " + folder + " swapped");
      TempDir counted;
      fill_data(counted / "data");
      for_every_point([&] { quietly([&] { act.run(counted / "data", maker); }); },
                      [&](int at) {
                        TempDir home, outside;
                        const fs::path data = home / "data";
                        fill_data(data);
                        fill_outside(outside.path());
                        const auto before = tree(outside.path());
                        swapped_at(at, data / folder, outside.path(),
                                   [&] { quietly([&] { act.run(data, maker); }); });
                        ASSERT_EQ(tree(outside.path()), before);
                      });
    }
  }
}

// The same with no seam: a second thread renames the folder to a link and
// back while the act runs, a hundred times each.
TEST(HeldFolders, ARealRaceLeadsNowhere) {
  FakeMaker maker;
  maker.otherwise(FakeMaker::Roster::Guild, FakeMaker::Reply{.body = roster_answer()});
  const std::vector<std::pair<std::string, std::string>> races = {
      {"sync", "archive/forever/us"},  {"sync", "archive/forever"},
      {"prune", "archive/forever/us"}, {"prune", "archive/forever"},
      {"trim", "archive/addon/ACC"},   {"trim", "archive/addon"},
  };
  for (const auto& [name, folder] : races) {
    SCOPED_TRACE(name + " racing " + folder);
    const auto all = acts();
    const Act& act =
        *std::find_if(all.begin(), all.end(), [&](const Act& a) { return a.name == name; });
    TempDir home, outside;
    const fs::path data = home / "data";
    fill_data(data);
    fill_outside(outside.path());
    const auto before = tree(outside.path());
    testing::internal::CaptureStderr();
    {
      Swapper swapper(data / folder, outside.path());
      for (int run = 0; run < 100; ++run) act.run(data, maker);
    }
    (void)testing::internal::GetCapturedStderr();
    ASSERT_EQ(tree(outside.path()), before);
  }
}

// The trim rewrites days, and only days: a name that is no date is not
// the archive's to touch.
TEST(HeldFolders, TheTrimLeavesNamesThatAreNoDatesAlone) {
  TempDir home;
  const fs::path data = home / "data";
  fill_data(data);
  const fs::path folder = data / "archive" / "addon" / "ACC";
  write_file(folder / "0000-00-00.json.gz", bulky_snapshot());
  write_file(folder / "2023-02-29.json.gz", bulky_snapshot());
  write_file(folder / "abcdefghij.json.gz", bulky_snapshot());
  testing::internal::CaptureStderr();
  trim_once(data);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  for (const char* name : {"0000-00-00", "2023-02-29", "abcdefghij", "not-a-day"})
    EXPECT_EQ(testing_support::read_file(folder / (std::string(name) + ".json.gz")),
              bulky_snapshot())
        << name;
  EXPECT_NE(testing_support::read_file(folder / "2024-01-01.json.gz"), bulky_snapshot());
  EXPECT_EQ(testing_support::read_file(data / "archive" / "addon-trimmed.json"),
            R"({"ACC":["2024-01-01","2024-01-02"]})");
}

// A slug that only looks like an altered one keeps a file of its own.
TEST(HeldFolders, EverySlugHasAFileOfItsOwn) {
  EXPECT_NE(forever::character_file("a_b_c14cddc0"), forever::character_file("a/b"));
  EXPECT_EQ(forever::character_file("a/b"), "character-a_b_c14cddc0.json");
  EXPECT_EQ(forever::character_file("ana-bell"), "character-ana-bell.json");
  EXPECT_EQ(forever::guild_file("a_b_c14cddc0"), "guild-a_b_c14cddc0_d85e8738.json");
}

}  // namespace

namespace {

// The snapshot writer keeps its day files in the account's folder held from
// the data folder down: a linked one is someone else's.
TEST(HeldFolders, TheSnapshotWriterWritesNothingThroughALink) {
  TempDir home, outside;
  const fs::path data = home / "data";
  const fs::path root = data / "archive" / "addon";
  fs::create_directories(root);
  const std::string day = archive::day(static_cast<int64_t>(kNow)) + ".json.gz";
  write_file(outside / day, "theirs");
  const auto before = tree(outside.path());
  fs::create_directory_symlink(outside.path(), archive::account_folder(root, "ACC"));
  testing::internal::CaptureStderr();
  wow::snapshot::submit(root, "ACC", std::make_shared<const Value>(Value::object({{"a", 1}})), kNow,
                        1);
  ASSERT_TRUE(wow::snapshot::settle(std::chrono::seconds(10)));
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(tree(outside.path()), before);
  EXPECT_NE(log.find("a link, left alone"), std::string::npos) << log;
}

}  // namespace

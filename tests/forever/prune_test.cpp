// The housekeeping of a refresh: the roster prune (expiry, unreadable and
// unknown files, links) and the archive trim of old snapshots.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "fakes/maker.h"
#include "forever/forever.h"
#include "forever/prune.h"
#include "json/json.h"
#include "support/temp_dir.h"
#include "wow/wtf.h"

namespace {

namespace fs = std::filesystem;
using forever::AccountCharacters;
using forever::GuildFile;
using forever::MemberResponse;
using forever::Region;
using json::Value;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

constexpr uint64_t kNow = 1'800'000'000;
constexpr uint64_t kExpiry = forever::EXPIRY_SECS;

MemberResponse details(std::string_view slug, uint64_t fetched_at) {
  return *forever::decode_member(fakes::FakeMaker::member_record(slug, fetched_at));
}

GuildFile guild(uint64_t fetched_at, std::vector<std::pair<std::string, uint64_t>> detail_times) {
  GuildFile g{.fetched_at = fetched_at,
              .guild = {.id = 7, .name = "Night Watch", .slug = "night-watch", .member_count = 3},
              .members = {{.name = "Ana", .slug = "ana-bell", .level = 60, .rank = 1}}};
  for (const auto& [slug, at] : detail_times) g.details.emplace(slug, details(slug, at));
  return g;
}

// A guild file as it would be written, with one key the writer does not
// write: a rewrite shows by its absence.
std::string guild_bytes(const GuildFile& g) {
  std::string bytes = forever::to_json(g);
  return bytes.insert(1, R"("mark":1,)");
}

struct Prune : testing::Test {
  TempDir dir;
  fs::path roster = dir / "forever";
  std::string log;

  void run(uint64_t now = kNow) {
    testing::internal::CaptureStderr();
    forever::prune(roster, now);
    log = testing::internal::GetCapturedStderr();
  }
};

TEST_F(Prune, RegionFolderFilesByNameAndAge) {
  struct Case {
    std::string name;
    std::string bytes;
    bool kept;
  };
  const auto character = [](uint64_t at) { return forever::to_json(details("ana-bell", at)); };
  const Case cases[] = {
      {"character-a-a.json", character(kNow - (kExpiry - 1)), true},
      {"character-b-b.json", character(kNow - kExpiry), false},
      {"character-c-c.json", character(kNow + 1000), true},
      {"character-d-d.json", character(kNow).substr(0, 40), false},  // truncated
      {"character-e-e.json", R"({"fetchedAt":1})", false},           // foreign
      {"character-.json", character(kNow), true},
      {"guild-a.json", forever::to_json(guild(kNow - (kExpiry - 1), {})), true},
      {"guild-b.json", forever::to_json(guild(kNow - kExpiry, {})), false},
      {"guild-c.json", "not json", false},
      {"guild-d.json.bak", forever::to_json(guild(kNow, {})), false},
      {"characterx.json", character(kNow), false},
      {"character-f-f.txt", character(kNow), false},
      {"notes.txt", "hello", false},
      {"\xff.json", character(kNow), false},
  };
  for (const auto& c : cases) write_file(roster / "us" / c.name, c.bytes);
  write_file(roster / "notes.txt", "hello");
  run();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fs::exists(roster / "us" / c.name), c.kept);
  }
  EXPECT_TRUE(fs::exists(roster / "notes.txt"));  // only region folders are pruned
  EXPECT_EQ(log, "");
}

TEST_F(Prune, GuildFilesLoseExpiredDetailsOnly) {
  const fs::path dropped = roster / "eu" / "guild-a.json";
  const fs::path kept = roster / "eu" / "guild-b.json";
  write_file(dropped, guild_bytes(guild(kNow, {{"ana-bell", kNow - 60},
                                               {"bob-bell", kNow - kExpiry},
                                               {"cid-bell", kNow - (kExpiry - 1)}})));
  const std::string untouched = guild_bytes(guild(kNow, {{"ana-bell", kNow - (kExpiry - 1)}}));
  write_file(kept, untouched);
  run();
  EXPECT_EQ(
      read_file(dropped),
      forever::to_json(guild(kNow, {{"ana-bell", kNow - 60}, {"cid-bell", kNow - (kExpiry - 1)}})));
  EXPECT_EQ(read_file(kept), untouched);
  EXPECT_EQ(log, "");
}

TEST_F(Prune, TheAccountsList) {
  const fs::path list = roster / "account-characters.json";
  struct Case {
    std::string name;
    std::optional<AccountCharacters> written;
    bool kept;
  };
  const Case cases[] = {
      {"fresh", AccountCharacters{.fetched_at = kNow - 10, .account = "other"}, true},
      {"expired, of another account", AccountCharacters{.fetched_at = kNow - kExpiry}, false},
      {"no fetchedAt: its savedAt", AccountCharacters{.saved_at = kNow - kExpiry}, false},
      {"unreadable", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.written) {
      ASSERT_TRUE(forever::write(list, *c.written));
    } else {
      write_file(list, "{");
    }
    run();
    EXPECT_EQ(fs::exists(list), c.kept);
    EXPECT_EQ(log, "");
  }
  fs::remove(list);
  run();  // missing: nothing to say
  EXPECT_EQ(log, "");
}

TEST_F(Prune, LinksAreNeverFollowed) {
  // A region folder that is a link, and links inside a real one, all lead
  // out of the data folder to what must survive: junk, a stale detail file
  // and a folder of them.
  TempDir outside;
  const std::string stale = forever::to_json(details("ana-bell", kNow - kExpiry));
  write_file(outside / "notes.txt", "mine");
  write_file(outside / "character-ana-bell.json", stale);
  write_file(outside / "more" / "notes.txt", "mine too");
  fs::create_directories(roster / "eu");
  fs::create_directory_symlink(outside.path(), roster / "us");
  fs::create_symlink(outside / "character-ana-bell.json",
                     roster / "eu" / "character-ana-bell.json");
  fs::create_directory_symlink(outside / "more", roster / "eu" / "guild-x.json");
  fs::create_symlink(outside / "gone", roster / "eu" / "dangling");

  run();
  EXPECT_EQ(read_file(outside / "notes.txt"), "mine");
  EXPECT_EQ(read_file(outside / "character-ana-bell.json"), stale);
  EXPECT_EQ(read_file(outside / "more" / "notes.txt"), "mine too");
  // The linked region folder is left alone with its line, the links inside
  // a real one go (the links, not what they lead to).
  EXPECT_TRUE(fs::is_symlink(roster / "us"));
  EXPECT_EQ(wow_test::names_in(roster / "eu"), std::vector<std::string>{});
  EXPECT_EQ(log, "forever prune " + (roster / "us").string() + ": a link, left alone\n");
}

TEST_F(Prune, AFolderInARegionFolderIsReported) {
  write_file(roster / "us" / "old" / "x.json", "{}");
  run();
  EXPECT_TRUE(fs::exists(roster / "us" / "old" / "x.json"));
  EXPECT_EQ(log, "forever prune " + (roster / "us" / "old").string() + ": Is a directory\n");
}

TEST_F(Prune, NoRosterFolder) {
  run();
  EXPECT_EQ(log, "");
  EXPECT_FALSE(fs::exists(roster));
}

// ---- the trim ----

// 2024-03-20 12:00 UTC: the cutoff is 2024-02-19.
constexpr uint64_t kTrimNow = 1'710'936'000;

Value snapshot(bool bulky = true) {
  std::vector<std::pair<std::string, Value>> db{
      {"characters", Value::object({{"ana", Value::object({{"level", 60}})}})},
      {"settings", 3},
  };
  if (bulky) {
    db.emplace_back("markets", Value::array({1, 2}));
    db.emplace_back("auctionScan", Value::object({{"x", 1}}));
  }
  return Value::object(
      {{"account", "ACC"}, {"savedAt", 1'700'000'000}, {"talvonDB", Value::object(db)}});
}

struct Trim : testing::Test {
  TempDir archive;
  std::string log;

  fs::path day_file(std::string_view account, std::string_view day) {
    return archive / "addon" / std::string(account) / (std::string(day) + ".json.gz");
  }
  void put(std::string_view account, std::string_view day, const Value& v) {
    write_file(day_file(account, day), *archive::gzip(json::to_string(v)));
  }
  void run(uint64_t now = kTrimNow) {
    testing::internal::CaptureStderr();
    forever::trim(archive.path(), now);
    log = testing::internal::GetCapturedStderr();
  }
  std::string record() { return read_file(archive / "addon-trimmed.json"); }
};

TEST_F(Trim, DaysBeforeTheCutoffOnce) {
  const std::vector<std::string> days = {"2024-01-01", "2024-02-18", "2024-02-19", "2024-03-15"};
  for (const auto& d : days) put("ACC", d, snapshot());
  put("B", "2024-01-02", snapshot(false));
  const std::string lean = read_file(day_file("B", "2024-01-02"));
  run();
  EXPECT_EQ(log, "");
  EXPECT_EQ(record(), R"({"ACC":["2024-01-01","2024-02-18"],"B":["2024-01-02"]})");

  Value expected = snapshot(false);
  for (const char* d : {"2024-01-01", "2024-02-18"}) {
    SCOPED_TRACE(d);
    const std::string gz = read_file(day_file("ACC", d));
    ASSERT_TRUE(archive::gunzip(gz));
    EXPECT_EQ(*archive::gunzip(gz), json::to_string(expected));
  }
  for (const char* d : {"2024-02-19", "2024-03-15"}) {
    EXPECT_EQ(*archive::read_gz(day_file("ACC", d)), snapshot());
  }
  EXPECT_EQ(read_file(day_file("B", "2024-01-02")), lean);  // nothing to take out: not rewritten

  // Recorded days are not looked at again.
  put("ACC", "2024-01-01", snapshot());
  run();
  EXPECT_EQ(*archive::read_gz(day_file("ACC", "2024-01-01")), snapshot());
  EXPECT_EQ(record(), R"({"ACC":["2024-01-01","2024-02-18"],"B":["2024-01-02"]})");
}

TEST_F(Trim, AnUnreadableSnapshotIsReportedAndTriedAgain) {
  write_file(day_file("ACC", "2024-01-01"), "not gzip");
  put("ACC", "2024-01-02", snapshot());
  for (int i = 0; i < 2; ++i) {
    run();
    EXPECT_EQ(log, "archive trim " + day_file("ACC", "2024-01-01").string() + ": unreadable\n");
    EXPECT_EQ(read_file(day_file("ACC", "2024-01-01")), "not gzip");
    EXPECT_EQ(record(), R"({"ACC":["2024-01-02"]})");
  }
}

TEST_F(Trim, AnUnreadableRecordCountsAsEmpty) {
  struct Case {
    std::string name;
    std::string record;
  };
  const Case cases[] = {
      {"not JSON", "{"},
      {"an array", "[]"},
      {"days not texts", R"({"ACC":[1]})"},
      {"days not a list", R"({"ACC":"2024-01-01"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(archive / "addon-trimmed.json", c.record);
    put("ACC", "2024-01-01", snapshot(false));
    run();
    EXPECT_EQ(record(), R"({"ACC":["2024-01-01"]})");
  }
  // A later account entry replaces an earlier one of the same name.
  write_file(archive / "addon-trimmed.json", R"({"ACC":["2024-01-01"],"ACC":["2024-01-05"]})");
  run();
  EXPECT_EQ(record(), R"({"ACC":["2024-01-01","2024-01-05"]})");
}

TEST_F(Trim, NothingRecordedNothingWritten) {
  put("ACC", "2024-03-15", snapshot());
  run();
  EXPECT_FALSE(fs::exists(archive / "addon-trimmed.json"));
  run(0);  // a clock before 1970 + 30 days: the cutoff is 1970-01-01
  EXPECT_FALSE(fs::exists(archive / "addon-trimmed.json"));
}

TEST(TrimmedSnapshot, OnlyWhenThereIsSomethingToTakeOut) {
  EXPECT_EQ(forever::trimmed_snapshot(snapshot()), snapshot(false));
  EXPECT_EQ(forever::trimmed_snapshot(snapshot(false)), std::nullopt);
  EXPECT_EQ(forever::trimmed_snapshot(Value::object({{"talvonDB", Value::array({})}})),
            std::nullopt);
  EXPECT_EQ(forever::trimmed_snapshot(Value::array({snapshot()})), std::nullopt);
}

}  // namespace

// ---- links at every level ----

// Every file below a folder, by path relative to it, with its bytes; a link
// is listed as where it leads.
std::map<std::string, std::string> tree(const fs::path& top) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string rel = fs::relative(it->path(), top).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

TEST(Links, NothingIsDeletedOrRewrittenThroughALinkAtAnyLevel) {
  // Each row makes one entry below the data folder a link to a folder or
  // file outside it, which holds what the prune or the trim would delete or
  // rewrite in a folder of the program's own. The data folder itself is
  // reached through a link in every row.
  struct Case {
    std::string name;
    std::string linked;  // below the data folder
    bool to_file;        // the link leads to outside/file, else to outside
  };
  const Case cases[] = {
      {"the archive folder", "archive", false},
      {"the roster folder", "archive/forever", false},
      {"a region folder", "archive/forever/us", false},
      {"the account's list", "archive/forever/account-characters.json", true},
      {"the addon archive", "archive/addon", false},
      {"an account folder of the addon archive", "archive/addon/ACC", false},
      {"an old snapshot", "archive/addon/ACC/2024-01-01.json.gz", true},
      {"the trim record", "archive/addon-trimmed.json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir real, outside, home;
    const fs::path data = home / "data";
    fs::create_directory_symlink(real.path(), data);
    // What the program would delete or rewrite, arranged for each place the
    // link can stand: stray and stale files, a bulky old snapshot.
    const std::string bulky = *archive::gzip(json::to_string(snapshot()));
    const std::string stale = forever::to_json(details("ana-bell", kNow - kExpiry));
    for (const fs::path& at :
         {outside.path(), outside / "forever", outside / "forever" / "us", outside / "us"}) {
      write_file(at / "notes.txt", "mine");
      write_file(at / "character-ana-bell.json", stale);
    }
    write_file(outside / "account-characters.json", "{}");
    write_file(outside / "2024-01-01.json.gz", bulky);
    write_file(outside / "addon" / "ACC" / "2024-01-01.json.gz", bulky);
    write_file(outside / "ACC" / "2024-01-01.json.gz", bulky);
    write_file(outside / "file", c.to_file ? bulky : "");
    const auto before = tree(outside.path());

    fs::create_directories((data / c.linked).parent_path());
    if (c.to_file) {
      fs::create_symlink(outside / "file", data / c.linked);
    } else {
      fs::create_directory_symlink(outside.path(), data / c.linked);
    }
    testing::internal::CaptureStderr();
    forever::prune(data / "archive" / "forever", kNow);
    forever::trim(data / "archive", kTrimNow);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(tree(outside.path()), before);
    EXPECT_TRUE(fs::is_symlink(data / c.linked));
    EXPECT_NE(log.find((data / c.linked).string() + ": a link, left alone\n"), std::string::npos)
        << log;
  }
}

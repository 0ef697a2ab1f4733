#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "archive/archive.h"
#include "files/fault.h"
#include "files/files.h"
#include "shell/state.h"
#include "support/deadline.h"
#include "support/rewrite.h"
#include "text/text.h"
#include "wow/load.h"
#include "wow/snapshot.h"
#include "wtf.h"

namespace wow_test {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::HasSubstr;
using testing_support::make_fifo;
using testing_support::TempDir;
using testing_support::within;
using testing_support::write_file;

constexpr std::string_view kFailed = wow::LOAD_FAILED;

// A load cache whose snapshots go to <tmp>/archive.
struct Fixture {
  TempDir tmp;
  fs::path client = tmp.path() / "_forever_";
  fs::path root = tmp.path() / "archive";
  wow::LoadCache cache;
  Fixture() { cache.root = root; }

  std::vector<std::string> days(std::string_view account) {
    return names_in(archive::account_folder(root, account));
  }
};

std::string db(std::string_view body) {
  return "TalvonDB = " + std::string(body) + "\n";
}

void settle() {
  ASSERT_TRUE(wow::settle_snapshots(20s));
}

TEST(Time, SecondsAndText) {
  using std::chrono::file_clock;
  using std::chrono::system_clock;
  const auto at = [](std::chrono::nanoseconds since_epoch) {
    return file_clock::from_sys(
        system_clock::time_point(std::chrono::duration_cast<system_clock::duration>(since_epoch)));
  };
  EXPECT_EQ(wow::mtime(at(std::chrono::nanoseconds(1'700'000'000'900'000'000))), 1'700'000'000u);
  EXPECT_EQ(wow::mtime(at(std::chrono::seconds(-5))), 0u);
  EXPECT_GT(wow::now(), 1'700'000'000u);

  EXPECT_EQ(wow::nonempty_text(json::Value("Thrall")), "Thrall");
  EXPECT_EQ(wow::nonempty_text(json::Value("")), std::nullopt);
  EXPECT_EQ(wow::nonempty_text(json::Value(5)), std::nullopt);
  EXPECT_EQ(wow::nonempty_text(json::Value()), std::nullopt);
}

TEST(SavedFiles, AccountsWithTheFileSortedByName) {
  Fixture f;
  write_saved(f.client, "ZED", db("{}"));
  write_saved(f.client, "ALPHA", db("{}"));
  write_saved(f.client, "ALPHA", "x", 1, 0, "WowQuillory.lua");
  // A folder named SavedVariables right under Account is an account like any
  // other: taken only when it holds SavedVariables/<file> itself.
  write_saved(f.client, "SavedVariables", db("{}"));
  testing_support::write_file(f.client / "WTF" / "Account" / "Lone" / "Talvon.lua", "x");
  fs::create_directories(saved_path(f.client, "DIR"));  // a folder named Talvon.lua
  write_file(f.client / "WTF" / "Account" / "plain-file", "x");
  // Links are followed; the account name of a non-UTF-8 folder is repaired.
  fs::create_directories(saved_path(f.client, "LINKED").parent_path());
  fs::create_symlink(saved_path(f.client, "ZED"), saved_path(f.client, "LINKED"));
  write_saved(f.client, "Bad\xFF", db("{}"));

  std::vector<std::string> accounts;
  for (const auto& file : wow::saved_files_named(f.client, "Talvon.lua")) {
    EXPECT_EQ(file.path, saved_path(f.client, file.account == "Bad\xEF\xBF\xBD"
                                                  ? std::string_view("Bad\xFF")
                                                  : std::string_view(file.account)));
    accounts.push_back(file.account);
  }
  EXPECT_THAT(accounts, ElementsAre("ALPHA", "Bad\xEF\xBF\xBD", "LINKED", "SavedVariables", "ZED"));
  EXPECT_EQ(wow::saved_files_named(f.client, "WowQuillory.lua").size(), 1u);

  // No WTF/Account, or no folder at all: nothing, and no error.
  EXPECT_TRUE(wow::saved_files_named(f.tmp.path() / "elsewhere", "Talvon.lua").empty());
  EXPECT_TRUE(wow::saved_files_named("", "Talvon.lua").empty());
  auto none = wow::load_all(f.cache, f.tmp.path() / "elsewhere");
  EXPECT_TRUE(none.files.empty());
  EXPECT_EQ(none.problem, std::nullopt);
}

TEST(Load, ValuesAndFailures) {
  Fixture f;
  const auto good =
      write_saved(f.client, "A", db(R"({ characters = { ["R-X"] = { level = 5 } } })"));
  const auto no_global = write_saved(f.client, "B", "OtherDB = { 1 }\n");
  const auto broken = write_saved(f.client, "C", "TalvonDB = { \n");
  const auto folder = saved_path(f.client, "D");
  fs::create_directories(folder);
  // Beyond the whole-file cap (sparse: nothing is written): unreadable.
  const auto huge = write_saved(f.client, "H", "");
  fs::resize_file(huge, files::READ_CAP + 1);

  auto v = wow::load(f.cache, good);
  ASSERT_TRUE(v);
  EXPECT_EQ((**v)["characters"]["R-X"]["level"], json::Value(5));

  auto null = wow::load(f.cache, no_global);
  ASSERT_TRUE(null);
  EXPECT_TRUE((*null)->is_null());

  // A pipe named like the tracker file: reading it would wait for a writer
  // for ever.
  const auto pipe = saved_path(f.client, "P");
  make_fifo(pipe);
  const auto missing = saved_path(f.client, "E");

  // Unreadable, unparsable or missing: the user's text, and one line with
  // the path and the cause.
  for (const fs::path& p : {broken, folder, huge, pipe, missing}) {
    SCOPED_TRACE(p);
    testing::internal::CaptureStderr();
    auto r = within(20s, [cache = &f.cache, p] { return wow::load(*cache, p); });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(r) << "the load did not return";
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error(), kFailed);
    EXPECT_THAT(err, testing::StartsWith(p.string() + ": "));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  }
  EXPECT_FALSE(f.cache.entries.contains(missing));
}

TEST(Load, CacheKeyIsModificationTimeWithNanosecondsAndSize) {
  Fixture f;
  const auto p = write_saved(f.client, "A", db("{ n = 1 }"), 1'700'000'000, 100);
  auto first = wow::load(f.cache, p);
  ASSERT_TRUE(first);

  // Unchanged metadata: the cached tree itself, no new read.
  auto again = wow::load(f.cache, p);
  ASSERT_TRUE(again);
  EXPECT_EQ(first->get(), again->get());

  // Rewritten within the same second at the same size. Keying on whole
  // seconds and size alone would serve the old data here, right after the
  // watcher announced the change, so the key carries the nanoseconds.
  write_file(p, db("{ n = 2 }"));
  set_mtime(p, 1'700'000'000, 200);
  auto changed = wow::load(f.cache, p);
  ASSERT_TRUE(changed);
  EXPECT_EQ((**changed)["n"], json::Value(2));

  // A failed read keeps the previous entry, and a file written back with
  // the same bytes and time is still another version (its change time
  // moved): it is parsed again, to the same content.
  write_file(p, db("{ n = ?"));
  set_mtime(p, 1'700'000'500);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(wow::load(f.cache, p));
  testing::internal::GetCapturedStderr();
  write_file(p, db("{ n = 2 }"));
  set_mtime(p, 1'700'000'000, 200);
  auto restored = wow::load(f.cache, p);
  ASSERT_TRUE(restored);
  EXPECT_EQ(**restored, **changed);
  settle();
}

// Change times as a kernel or file system without fine times records them:
// whole steps of its coarse clock, so a file written over in place (same
// size, its time put back) within the step of the load that read it keeps
// its whole stamp. The cache must still never serve the old tree once the
// write is done, and still parse a file that stayed the same only once.
TEST(Load, ARewriteWithinTheClockStepOfTheReadIsNeverServedStale) {
  struct Coarse {
    Coarse() { files::fault::coarse_change_times(true); }
    ~Coarse() { files::fault::coarse_change_times(false); }
  } coarse;
  const auto version = [](int n) { return db("{ n = " + std::to_string(n) + " }"); };
  const auto n_of = [](wow::LoadCache& cache, const fs::path& p) {
    const auto v = wow::load(cache, p, wow::Archive::Skip);
    return v ? (**v)["n"].as_int().value_or(-1) : -2;
  };

  // Right after each load, then with a writer thread rewriting while a
  // reader loads again and again.
  TempDir dir;
  const fs::path p = dir.path() / "Talvon.lua";
  int stale = 0;
  for (int round = 0; round < 100; ++round) {
    wow::LoadCache cache;
    write_file(p, version(0));
    ASSERT_EQ(n_of(cache, p), 0);
    testing_support::rewrite_in_place(p, version(1));
    if (n_of(cache, p) != 1) ++stale;
  }
  EXPECT_EQ(stale, 0);

  for (int round = 0; round < 10; ++round) {
    wow::LoadCache cache;
    write_file(p, version(0));
    std::atomic<bool> done{false};
    std::thread writer([&] {
      for (int n = 1; n <= 9; ++n) testing_support::rewrite_in_place(p, version(n));
      done = true;
    });
    while (!done) n_of(cache, p);
    writer.join();
    EXPECT_EQ(n_of(cache, p), 9) << "round " << round;
  }

  // Unchanged bytes are parsed once, however soon they are loaded again.
  wow::LoadCache cache;
  write_file(p, version(3));
  for (int i = 0; i < 3; ++i) ASSERT_EQ(n_of(cache, p), 3);
  EXPECT_EQ(cache.parses.load(), 1u);
}

TEST(LoadAll, KeepsTheOtherAccountsAndTheLastProblem) {
  Fixture f;
  write_saved(f.client, "A", "TalvonDB = {", 1'700'000'000);
  write_saved(f.client, "B", db(R"({ characters = { Same = { n = "B" } } })"), 1'700'000'100);
  write_saved(f.client, "C", db(R"({ characters = { Same = { n = "C" }, Other = 1 } })"),
              1'700'000'200);

  testing::internal::CaptureStderr();
  auto all = wow::load_all(f.cache, f.client);
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(all.files.size(), 2u);
  EXPECT_EQ(all.problem, std::string(kFailed));
  EXPECT_EQ(all.files[0].mtime, 1'700'000'100u);
  EXPECT_EQ(all.files[1].mtime, 1'700'000'200u);

  // The first account in name order wins a key both hold.
  auto found = wow::find_character(all.files, "Same");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->value["n"], json::Value("B"));
  EXPECT_EQ(found->mtime, 1'700'000'100u);
  auto other = wow::find_character(all.files, "Other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->value, json::Value(1));
  EXPECT_EQ(wow::find_character(all.files, "Nobody"), std::nullopt);
  settle();
}

TEST(Snapshot, WrittenOncePerChangeAndDay) {
  Fixture f;
  const auto p = write_saved(f.client, "Acc#1", db(R"({ characters = { X = { level = 1 } } })"));
  const uint64_t before = wow::now();
  auto v1 = wow::load(f.cache, p);
  ASSERT_TRUE(v1);
  settle();
  const uint64_t after = wow::now();

  const auto files = f.days("Acc#1");
  ASSERT_EQ(files.size(), 1u) << "no temporary file may stay behind";
  const std::string today = files[0].substr(0, 10);
  EXPECT_TRUE(today == archive::day(before) || today == archive::day(after));
  const fs::path day_file = archive::account_folder(f.root, "Acc#1") / files[0];
  EXPECT_EQ((fs::status(day_file).permissions() & fs::perms::all),
            fs::perms::owner_read | fs::perms::owner_write);
  const std::string bytes = testing_support::read_file(day_file);
  EXPECT_EQ(bytes.substr(0, 10), std::string("\x1F\x8B\x08\0\0\0\0\0\0\xFF", 10));
  auto snap = archive::read_gz(day_file);
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["account"], json::Value("Acc#1"));
  EXPECT_EQ((*snap)["talvonDB"], **v1);
  const auto saved_at = (*snap)["savedAt"].as_int();
  ASSERT_TRUE(saved_at);
  EXPECT_GE(*saved_at, static_cast<int64_t>(before));
  EXPECT_LE(*saved_at, static_cast<int64_t>(after));
  EXPECT_EQ(snap->size(), 3u);

  // Touched without a change: parsed again, but the day file stays as it is.
  set_mtime(p, 1'700'000'600);
  auto touched = wow::load(f.cache, p);
  ASSERT_TRUE(touched);
  EXPECT_NE(touched->get(), v1->get());
  settle();
  EXPECT_EQ(testing_support::read_file(day_file), bytes);

  // A second change on the same day replaces that day's file.
  write_file(p, db(R"({ characters = { X = { level = 2 } } })"));
  set_mtime(p, 1'700'000'700);
  auto v2 = wow::load(f.cache, p);
  ASSERT_TRUE(v2);
  settle();
  ASSERT_EQ(f.days("Acc#1").size(), 1u);
  EXPECT_EQ((*archive::read_gz(day_file))["talvonDB"], **v2);
}

TEST(Snapshot, ComparedWithTheLatestDayFileOnDisk) {
  Fixture f;
  const std::string body = R"({ characters = { X = { level = 1 } } })";
  const auto p = write_saved(f.client, "A", db(body));
  const fs::path dir = f.root / "A";
  // The latest day file, from an earlier day, already holds this data.
  auto value = wow::load(*std::make_unique<wow::LoadCache>(), p);  // no root: no snapshot
  ASSERT_TRUE(value);
  const std::string old_snapshot =
      R"({"account":"A","savedAt":1600000000,"talvonDB":)" + json::to_string(**value) + "}";
  ASSERT_TRUE(files::write_atomic(dir / "2020-09-13.json.gz", *archive::gzip(old_snapshot),
                                  files::Access::Private));
  write_file(dir / "2019-01-01.json.gz", "an older file that is not even gzip");

  ASSERT_TRUE(wow::load(f.cache, p));
  settle();
  EXPECT_THAT(f.days("A"), ElementsAre("2019-01-01.json.gz", "2020-09-13.json.gz"));

  // A corrupt latest day file counts as a change: today's file is written.
  write_file(dir / "2020-09-13.json.gz", "not gzip");
  set_mtime(p, 1'700'000'100);
  ASSERT_TRUE(wow::load(f.cache, p));
  settle();
  EXPECT_EQ(f.days("A").size(), 3u);
}

// The latest day file written over in place with its time put back is read
// again: what the step remembers of it no longer stands for it. Also with
// change times as a file system with a coarse clock records them, the
// rewrite landing within the clock step of the write, so that the file's
// whole stamp is as it was: only its bytes can tell then.
TEST(Snapshot, ADayFileRewrittenInPlaceIsReadAgain) {
  for (const bool coarse : {false, true}) {
    SCOPED_TRACE(coarse ? "coarse change times" : "fine change times");
    files::fault::coarse_change_times(coarse);
    for (int tries = 0;; ++tries) {
      ASSERT_LT(tries, 200) << "no rewrite landed within the clock step of the write";
      Fixture f;
      const auto p = write_saved(f.client, "A", db(R"({ characters = { X = { level = 1 } } })"));
      auto v1 = wow::load(f.cache, p);
      ASSERT_TRUE(v1);
      settle();
      ASSERT_EQ(f.days("A").size(), 1u);
      const fs::path day_file = archive::account_folder(f.root, "A") / f.days("A")[0];
      auto snap = archive::read_gz(day_file);
      ASSERT_TRUE(snap);
      // Other data of the same length, compressed to the same length.
      const size_t size = fs::file_size(day_file);
      std::optional<std::string> other;
      for (int level = 2; level < 100 && !other; ++level) {
        auto packed = archive::gzip(json::to_string(json::Value::object(
            {{"account", (*snap)["account"]},
             {"savedAt", (*snap)["savedAt"]},
             {"talvonDB",
              json::Value::object(
                  {{"characters",
                    json::Value::object({{"X", json::Value::object({{"level", level}})}})}})}})));
        if (packed && packed->size() == size) other = std::move(*packed);
      }
      ASSERT_TRUE(other);
      const auto before = files::stamp(day_file);
      testing_support::rewrite_in_place(day_file, *other);
      // Under the coarse clock, only a rewrite its stamp cannot tell.
      if (coarse && files::stamp(day_file) != before) continue;

      // The tracker file touched without a change: compared with the day
      // file as it is now, which no longer holds this data.
      set_mtime(p, 1'700'000'600);
      ASSERT_TRUE(wow::load(f.cache, p));
      settle();
      EXPECT_EQ((*archive::read_gz(day_file))["talvonDB"], **v1);
      break;
    }
  }
  files::fault::coarse_change_times(false);
}

TEST(Snapshot, NotTakenForSampleDataNullDataOrOtherFolders) {
  Fixture f;
  const auto sample = write_saved(f.client, "S", db("{ sample = true, characters = {} }"));
  const auto none = write_saved(f.client, "N", "OtherDB = {}\n");
  const auto list = write_saved(f.client, "L", db("{ 1, 2 }"));
  auto s = wow::load(f.cache, sample);
  ASSERT_TRUE(s);
  EXPECT_EQ((**s)["sample"], json::Value(true));
  ASSERT_TRUE(wow::load(f.cache, none));
  ASSERT_TRUE(wow::load(f.cache, list));

  // Inspecting another game folder that has an account of the same name
  // must not replace the chosen folder's snapshot.
  TempDir other;
  const auto elsewhere = write_saved(other.path(), "S", db("{ other = true }"));
  ASSERT_TRUE(wow::load(f.cache, elsewhere, wow::Archive::Skip));
  settle();
  EXPECT_FALSE(fs::exists(f.root));

  // Once that folder is chosen, its unchanged (cached) file is archived.
  ASSERT_TRUE(wow::load(f.cache, elsewhere));
  settle();
  EXPECT_EQ(f.days("S").size(), 1u);
}

// A pipe named like the latest day file would stop the account's snapshot
// step for good: no later snapshot of the account would ever be written.
TEST(Snapshot, APipeAsTheLatestDayFileCountsAsAChange) {
  Fixture f;
  const auto p = write_saved(f.client, "A", db("{ n = 1 }"));
  make_fifo(archive::account_folder(f.root, "A") / "2099-01-01.json.gz");
  ASSERT_TRUE(wow::load(f.cache, p));
  ASSERT_TRUE(wow::settle_snapshots(20s)) << "the snapshot step did not finish";
  EXPECT_EQ(f.days("A").size(), 2u);  // today's file beside the pipe
}

// Account names that safe_name alters alike must not share a folder, or
// their day files would replace each other's.
TEST(Snapshot, AccountsWhoseSafeNamesAgreeKeepApartFolders) {
  Fixture f;
  const std::vector<std::string> accounts = {"...", ". .", "\xff", "_", "Area 52"};
  for (const auto& account : accounts) {
    SCOPED_TRACE(account);
    const auto p = write_saved(f.client, account, db("{ n = 1 }"));
    ASSERT_TRUE(wow::load(f.cache, p));
  }
  settle();
  EXPECT_EQ(names_in(f.root).size(), accounts.size());
  EXPECT_EQ(f.days("Area 52").size(), 1u);
  EXPECT_TRUE(fs::is_directory(f.root / "Area 52"));  // an unaltered name keeps its folder
  EXPECT_TRUE(fs::is_directory(f.root / "_"));
  for (const auto& account : accounts) {
    SCOPED_TRACE(account);
    // Account names are text by then: invalid UTF-8 repaired.
    const std::string name = text::decode_lossy(account);
    const auto days = f.days(name);
    ASSERT_EQ(days.size(), 1u);
    auto snap = archive::read_gz(archive::account_folder(f.root, name) / days[0]);
    ASSERT_TRUE(snap);
    EXPECT_EQ((*snap)["account"], json::Value(name));
  }
}

// Loads hand their snapshots over after letting go of the cache lock, so a
// newer version may be handed over first; the older one then arrives late
// and must not replace it.
TEST(Snapshot, AnOlderVersionHandedInLateIsDropped) {
  TempDir root;
  const auto value = [](int n) {
    return std::make_shared<const json::Value>(json::Value::object({{"n", json::Value(n)}}));
  };
  wow::snapshot::submit(root.path(), "A", value(2), wow::now(), 1'000'002);
  settle();
  wow::snapshot::submit(root.path(), "A", value(1), wow::now(), 1'000'001);
  settle();
  const auto names = names_in(root.path() / "A");
  ASSERT_EQ(names.size(), 1u);
  auto snap = archive::read_gz(root.path() / "A" / names[0]);
  ASSERT_TRUE(snap);
  EXPECT_EQ((*snap)["talvonDB"]["n"], json::Value(2));
}

TEST(Snapshot, WriteFailureIsPrintedAndTheLoadSucceeds) {
  Fixture f;
  const auto p = write_saved(f.client, "A", db("{ n = 1 }"));
  write_file(f.root / "A", "a file where the account folder should be");
  testing::internal::CaptureStderr();
  auto v = wow::load(f.cache, p);
  settle();
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(v);
  EXPECT_THAT(err, testing::StartsWith("archive A: "));
}

TEST(Snapshot, ConcurrentLoadsOfOneChangedFileShareOneParseAndOneDayFile) {
  Fixture f;
  const auto p = write_saved(f.client, "A", "");
  constexpr int kThreads = 8;
  for (int round = 1; round <= 5; ++round) {
    SCOPED_TRACE(round);
    // A file large enough that the loads overlap.
    std::string body = "TalvonDB = { round = " + std::to_string(round) + ", items = {";
    for (int i = 0; i < 20000; ++i) body += "{ id = " + std::to_string(i) + ", n = \"item\" },";
    body += "} }\n";
    write_file(p, body);
    set_mtime(p, 1'700'000'000 + round);

    std::barrier start(kThreads);
    std::vector<json::Ptr> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        auto v = wow::load(f.cache, p);
        if (v) got[t] = *v;
      });
    }
    for (auto& t : threads) t.join();
    // Every load got the very same tree: it was parsed once.
    ASSERT_TRUE(got[0]);
    for (const auto& v : got) EXPECT_EQ(v.get(), got[0].get());

    settle();
    const auto names = f.days("A");
    ASSERT_EQ(names.size(), 1u);
    auto snap = archive::read_gz(f.root / "A" / names[0]);
    ASSERT_TRUE(snap);
    EXPECT_EQ((*snap)["talvonDB"]["round"], json::Value(round));
  }
}

}  // namespace
}  // namespace wow_test

/*
 * Checks that a store applies an edit as one unit: the edited record is saved, then published to
 * readers and announced, and a failed save leaves all of that undone. The announcements are
 * recorded together with the file content at that moment, which lets the tests prove the order of
 * save and announcement. Further tests run changes from several threads and cover a settings file
 * that exists but can't be used, which is moved aside by the first save and not by loading. Files
 * must be put in place before the store is opened, because the record is loaded at that point.
 */
#include "settings/store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <thread>

#include "print.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using settings::Settings;
using settings::Store;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

// Every announcement, with the file as it stood when it went out.
struct Announcements {
  // Guards both vectors, which grow together: entry i of files is the content seen when record i
  // was announced.
  std::mutex mu;
  std::vector<Settings> records;
  std::vector<std::string> files;

  // The callback keeps a pointer to this object, which must therefore outlive the store using it.
  // Without a file it records an empty text, so the two vectors stay equally long.
  Store::Announce recorder(std::optional<fs::path> file) {
    return [this, file](const Settings& s) {
      std::lock_guard lock(mu);
      records.push_back(s);
      files.push_back(file ? read_file(*file) : "");
    };
  }
  size_t count() {
    std::lock_guard lock(mu);
    return records.size();
  }
};

// The order of members matters: path is built from dir, so dir has to be declared first. A store
// from open() refers to announced, and the tests declare it after the fixture so that it is
// destroyed earlier.
struct Fixture {
  TempDir dir;
  fs::path path = dir / "settings.json";
  Announcements announced;

  std::unique_ptr<Store> open() {
    return std::make_unique<Store>(settings::load(path), path, announced.recorder(path));
  }
};

// Counts newline characters, so a last line without one is not counted.
size_t lines(const std::string& s) {
  return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}

TEST(Store, ChangeSavesPublishesAndAnnounces) {
  Fixture f;
  auto store = f.open();
  // The folder is still empty, so the store starts from the defaults.
  EXPECT_EQ(store->snapshot(), Settings{});

  testing::internal::CaptureStderr();
  auto changed = store->change([](Settings& s) {
    s.wow_path = "";
    s.ai_provider = "gemini";
  });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_TRUE(changed) << changed.error();

  Settings expected;
  expected.wow_path = "";
  expected.ai_provider = "gemini";
  EXPECT_EQ(*changed, expected);
  EXPECT_EQ(store->snapshot(), expected);
  // An empty folder text is kept as it is, and is no game folder.
  EXPECT_EQ(store->game_folder(), std::nullopt);
  EXPECT_EQ(store->provider(), "gemini");
  EXPECT_EQ(read_file(f.path), settings::to_pretty(expected));
  // One change gives exactly one announcement, carrying the record that was saved.
  EXPECT_EQ(f.announced.records, std::vector<Settings>{expected});
  // Nothing else appeared beside the file.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator()), 1);
}

TEST(Store, ReadersDoNotWaitForAChangeInProgress) {
  Fixture f;
  auto store = f.open();
  // Two signals fix the timing: entered says that the edit is running inside change(), and release
  // lets it finish. Readers are started between the two.
  std::promise<void> entered;
  std::promise<void> release;
  auto gate = release.get_future().share();

  auto changing = std::async(std::launch::async, [&] {
    return store->change([&](Settings& s) {
      // The edit is made before the signal, so a reader that still gets the defaults proves that
      // unfinished edits are not visible.
      s.wow_path = "/new";
      entered.set_value();
      // The deadline keeps a broken store from hanging the test.
      (void)gate.wait_for(10s);
    });
  });
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready);

  auto reading = std::async(std::launch::async, [&] {
    return std::tuple(store->snapshot(), store->game_folder(), store->provider());
  });
  // The reader gets 5 seconds and the gate 10. A reader stuck behind the change thus times out
  // here, before the gate opens by itself and hides the fault.
  const bool prompt = reading.wait_for(5s) == std::future_status::ready;
  // Released before the assertion: leaving the test destroys the futures from std::async, which
  // wait for their threads, so an early exit would otherwise sit out the gate's deadline.
  release.set_value();
  ASSERT_TRUE(prompt) << "a reader waited for the change";
  EXPECT_EQ(std::get<0>(reading.get()), Settings{});

  ASSERT_TRUE(changing.get());
  EXPECT_EQ(store->game_folder(), "/new");
}

TEST(Store, ConcurrentChangesAreSavedAndAnnouncedInOrder) {
  Fixture f;
  auto store = f.open();
  // Clears the default addons, so the first record holds no ids and record i must hold exactly i.
  ASSERT_TRUE(store->change([](Settings& s) { s.addons.clear(); }));

  constexpr int kThreads = 6;
  constexpr int kEach = 5;
  std::vector<std::thread> threads;
  // Holds the threads back until all of them exist, which makes their changes more likely to
  // overlap.
  std::promise<void> go;
  auto start = go.get_future().share();
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is captured by value, since the loop goes on changing its variable. It
    // makes each id unique: the last change of thread 3 adds "3.4".
    threads.emplace_back([&, t] {
      (void)start.wait_for(10s);
      for (int i = 0; i < kEach; ++i) {
        const std::string id = std::to_string(t) + "." + std::to_string(i);
        EXPECT_TRUE(store->change([&](Settings& s) { s.addons.push_back(id); }));
      }
    });
  }
  go.set_value();
  for (auto& t : threads) t.join();

  // Each change saw every earlier one: no edit was lost, and each record
  // grows the one announced before it by one id.
  std::lock_guard lock(f.announced.mu);
  const auto& records = f.announced.records;
  // One record for the clearing change plus 6 times 5 edits makes 31.
  ASSERT_EQ(records.size(), size_t{1 + kThreads * kEach});
  for (size_t i = 1; i < records.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(records[i].addons.size(), i);
    EXPECT_TRUE(std::equal(records[i - 1].addons.begin(), records[i - 1].addons.end(),
                           records[i].addons.begin()));
    // Announced after its own save and before the next one.
    EXPECT_EQ(f.announced.files[i], settings::to_pretty(records[i]));
  }
  EXPECT_EQ(store->snapshot(), records.back());
  EXPECT_EQ(read_file(f.path), settings::to_pretty(records.back()));
}

// After a failed save the caller gets the error, while the snapshot stays at the defaults and
// nobody is told. The edit must therefore not touch the published record before the save succeeds.
TEST(Store, FailedSaveChangesNothing) {
  struct Row {
    const char* name;
    bool with_file;
    bool prints;
  };
  const std::vector<Row> rows = {
      {"no settings file", false, false},
      {"folder cannot be made", true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir dir;
    // A regular file named "plain" blocks the creation of a folder with that name, which makes the
    // save fail.
    write_file(dir / "plain", "x");
    const std::optional<fs::path> path =
        row.with_file ? std::optional(dir / "plain" / "settings.json") : std::nullopt;
    Announcements announced;
    // The recorder gets no file to read, as neither row ever produces one.
    Store store(settings::load(path), path, announced.recorder(std::nullopt));

    testing::internal::CaptureStderr();
    auto changed = store.change([](Settings& s) { s.onboarded = true; });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "Couldn't save your settings.");
    EXPECT_EQ(lines(err), row.prints ? 1u : 0u) << err;
    if (row.prints) {
      EXPECT_THAT(err, testing::StartsWith("settings: "));
    }
    EXPECT_EQ(store.snapshot(), Settings{});
    EXPECT_EQ(announced.count(), 0u);
  }
}

// A file that exists but cannot be used must survive the first save: it is
// moved aside whole, with one line saying why and where to.
TEST(StoreUnusableFile, MovedAsideBeforeTheFirstSave) {
  struct Row {
    const char* name;
    std::optional<std::string> bytes;  // none: a folder (holding one file) in its place
    bool locked;                       // no read permission
    // Matched as a part of the line. The value "ermission" leaves out the first letter, so it fits
    // whether or not the word is capitalised.
    const char* why;                   // part of the diagnostic line
  };
  const std::string wrong_type = R"({"wowPath":"/games/wow","onboarded":"yes"})";
  const std::vector<Row> rows = {
      {"wrong type", wrong_type, false, "onboarded"},
      {"invalid UTF-8 in a folder name",
       "{\"wowPath\":\"/games/W\xF6rld of Warcraft\",\"onboarded\":true}", false, "UTF-8"},
      {"a folder in its place", std::nullopt, false, "directory"},
      {"no permission to read", wrong_type, true, "ermission"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.locked && ::geteuid() == 0) continue;  // root reads it anyway
    Fixture f;
    if (row.bytes) {
      write_file(f.path, *row.bytes);
    } else {
      fs::create_directory(f.path);
      write_file(f.path / "inside", "kept too");
    }
    if (row.locked) fs::permissions(f.path, fs::perms::none);

    // Loading says nothing and writes nothing.
    testing::internal::CaptureStderr();
    auto store = f.open();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(store->snapshot(), Settings{});
    // Still the one original entry: opening the store must not move or create anything.
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator()), 1);

    testing::internal::CaptureStderr();
    auto changed = store->change([](Settings& s) { s.plan_notice_seen = true; });
    const std::string err = testing::internal::GetCapturedStderr();
    // Reports the failure and goes on, where a fatal assertion would end the test and skip the
    // remaining rows.
    if (!changed) {
      ADD_FAILURE() << changed.error() << "; " << err;
      continue;
    }
    const fs::path bad = f.dir / "settings.bad.json";
    EXPECT_THAT(err, testing::StartsWith("settings: "));
    EXPECT_THAT(err, testing::HasSubstr(row.why));
    EXPECT_THAT(err, testing::HasSubstr(bad.string()));
    EXPECT_EQ(lines(err), 1u) << err;
    if (row.bytes) {
      // Moving a file keeps its mode, so the locked one is still unreadable under its new name.
      // Read permission has to be added before its bytes can be compared.
      std::error_code ec;
      fs::permissions(bad, fs::perms::owner_read, fs::perm_options::add, ec);
      EXPECT_EQ(read_file(bad), *row.bytes);
    } else {
      // A folder is moved with its content, not emptied or replaced.
      EXPECT_EQ(read_file(bad / "inside"), "kept too");
    }
    EXPECT_EQ(read_file(f.path), settings::to_pretty(*changed));
    EXPECT_EQ(f.announced.count(), 1u);

    // Only the first save moves it.
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store->change([](Settings& s) { s.onboarded = true; }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(f.dir.path()), fs::directory_iterator()), 2);
  }
}

TEST(StoreUnusableFile, EarlierKeptFilesAreNeverOverwritten) {
  Fixture f;
  const std::string bad = "{\"hotkey\": null}";
  write_file(f.path, bad);
  // Two names are taken beforehand, one by a file and one by a folder. The search for a free name
  // must skip both and end at settings.bad.2.json.
  write_file(f.dir / "settings.bad.json", "first");
  fs::create_directory(f.dir / "settings.bad.1.json");
  auto store = f.open();

  testing::internal::CaptureStderr();
  ASSERT_TRUE(store->change([](Settings& s) { s.onboarded = true; }));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, testing::HasSubstr((f.dir / "settings.bad.2.json").string()));
  EXPECT_EQ(read_file(f.dir / "settings.bad.2.json"), bad);
  EXPECT_EQ(read_file(f.dir / "settings.bad.json"), "first");
  // The folder must stay empty, which shows that the file was not moved into it.
  EXPECT_TRUE(fs::is_empty(f.dir / "settings.bad.1.json"));
}

TEST(StoreUnusableFile, MovedAsideInItsFolderHowEverLongItsPath) {
  // A folder so deep that settings.json still fits the longest path the
  // system takes but settings.bad.json does not: the file is moved within
  // the folder held open, so the length of the path does not matter.
  TempDir root;
  // The kept name is 4 characters longer than settings.json, so its full path would need 4097 and
  // exceed the limit, while 4093 still fits.
  const size_t target = 4093;  // length of the settings.json path; the limit is 4095
  fs::path dir = root.path();
  // The number of characters the added folders must fill, separators included. With a root path of
  // 20 characters it is 4093 - 34 = 4059.
  size_t left = target - (dir / "settings.json").string().size();
  // Each step adds a separator and 200 letters. Stopping at 202 or less leaves between 2 and 202,
  // so the last folder name has 1 to 201 letters and is neither empty nor too long. From 4059,
  // twenty steps leave 39 and a last name of 38 letters.
  for (; left > 202; left -= 201) dir /= std::string(200, 'd');
  dir /= std::string(left - 1, 'd');
  fs::create_directories(dir);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
  const fs::path path = dir / "settings.json";
  ASSERT_EQ(path.string().size(), target);
  // The comma before the closing brace makes this invalid JSON, hence an unusable file.
  const std::string bad = "{\"wowPath\":\"/games/wow\",}";
  write_file(path, bad);

  Announcements announced;
  Store store(settings::load(path), path, announced.recorder(std::nullopt));
  testing::internal::CaptureStderr();
  auto changed = store.change([](Settings& s) { s.onboarded = true; });
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(changed) << err;
  EXPECT_THAT(err, testing::StartsWith("settings: "));
  EXPECT_EQ(lines(err), 1u) << err;
  // The kept file can't be checked by its full path, which is over the limit, so the folder is
  // listed and the names compared. Sorting is needed as a listing comes in no fixed order.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"settings.bad.json", "settings.json"}));
  EXPECT_TRUE(store.snapshot().onboarded);
}

TEST(StoreUnusableFile, GoneBeforeTheFirstSave) {
  Fixture f;
  write_file(f.path, "[1]");
  auto store = f.open();
  // The store has already noted the file as unusable, but nothing is left to move when the first
  // save comes. That must not make the change fail.
  fs::remove(f.path);

  // Captured and then dropped: whether a line is printed in this case is left open.
  testing::internal::CaptureStderr();
  auto changed = store->change([](Settings& s) { s.onboarded = true; });
  (void)testing::internal::GetCapturedStderr();
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(read_file(f.path), settings::to_pretty(*changed));
  EXPECT_FALSE(fs::exists(f.dir / "settings.bad.json"));
}

}  // namespace

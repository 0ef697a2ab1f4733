// The sync status: the word's rules, the step over real files (the game's
// saved files, the delivery state, a state file that is no state, one
// replaced by another of the same size and time) and the command through
// the headless shell.
#include "sightings/worker/status.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>

#include "collector_app.h"
#include "files/files.h"
#include "sightings/state.h"

namespace {

namespace fs = std::filesystem;
using sightings::worker::StatusInputs;
using sightings::worker::SyncStatus;
using sightings_test::CollectorApp;
using sightings_test::put_file;
using testing_support::TempDir;

// Used both in the inputs and in the key of the stored record, so that a step finds the record
// that state_text wrote. A test for a different account has to replace the owner in its inputs.
constexpr std::string_view kOwner = "0123456789abcdef0123456789abcdef";

TEST(SyncStatusWord, TheFirstRuleThatMatchesWins) {
  using Stored = std::optional<std::string>;
  struct Row {
    const char* name;
    bool sharing, signed_in, busy;
    std::optional<uint64_t> last_save;
    Stored stored;
    const char* word;
  };
  // Each row leaves later rules something to match, so swapping two rules breaks a row. The first
  // has busy, a save and a stored "ready" at once and must still give "off". Without a save, a
  // missing word, "idle" and "discoveries" give "waiting", while "ready" is shown as stored.
  const std::vector<Row> table = {
      {"sharing off comes before signed out", false, false, true, 5, "ready", "off"},
      {"signed out", true, false, true, 5, "ready", "signedOut"},
      {"no save seen, nothing stored", true, true, false, {}, {}, "waiting"},
      {"no save seen, idle stored", true, true, false, {}, "idle", "waiting"},
      {"no save seen, discoveries stored", true, true, false, {}, "discoveries", "waiting"},
      {"no save seen comes before busy", true, true, true, {}, {}, "waiting"},
      {"no save seen, ready stored", true, true, false, {}, "ready", "ready"},
      {"busy over a stored word", true, true, true, 5, "ready", "pending"},
      {"a save, nothing stored", true, true, false, 5, {}, "pending"},
      {"a stored word as it is", true, true, false, 5, "rejected", "rejected"},
      {"an empty stored word", true, true, false, 5, "", ""},
  };
  for (const Row& r : table) {
    SCOPED_TRACE(r.name);
    // The folders and the owner stay empty because the word is decided from the flags, the save
    // time and the stored word, with no file read.
    const StatusInputs in{.sharing = r.sharing, .signed_in = r.signed_in, .busy = r.busy};
    EXPECT_EQ(sightings::worker::word(in, r.last_save, r.stored), r.word);
  }
}

TEST(SyncStatusJson, KeysInOrderWithNullForNoTime) {
  // Compared as text and not as parsed JSON, since a parsed comparison might not notice a change
  // in key order.
  EXPECT_EQ(
      sightings::worker::to_json(
          {.last_game_save = 1'700'000'000, .last_accepted = 1'700'000'100, .status = "ready"}),
      R"({"lastGameSave":1700000000,"lastAcceptedUpload":1700000100,"status":"ready"})");
  EXPECT_EQ(sightings::worker::to_json({.status = "waiting"}),
            R"({"lastGameSave":null,"lastAcceptedUpload":null,"status":"waiting"})");
}

void set_mtime(const fs::path& p, int64_t sec, int64_t nsec = 0) {
  // utimensat takes the access time first and the modification time second; both get the same
  // value.
  const struct timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A state whose record for the game folder and owner stores `word`.
std::string state_text(const fs::path& game, std::string_view word, uint64_t accepted) {
  sightings::State s;
  s.secret = std::string(32, 'a');
  // The key joins the game folder's id with the owner, so the same folder under another owner is a
  // different record. Indexing creates the record, and the reference fills it in place.
  auto& record = s.delivery[sightings::delivery_key(sightings::game_id(game), kOwner)];
  record.status = std::string(word);
  record.last_accepted = accepted;
  return sightings::write_state(s);
}

struct Step {
  // Has to stay the first member: the paths below are initialised from it in order of declaration.
  TempDir dir;
  fs::path archive = dir / "archive";
  fs::path game = dir / "wow";
  fs::path state = archive / sightings::STATE_FILE;
  // Kept across the runs of one test, so a later run meets what an earlier one remembered.
  sightings::worker::StatusCache cache;

  // Sharing on, signed in and not busy: no flag decides the word, so it depends on the files
  // alone. Callers get their own copy and can change one field of it.
  StatusInputs in() const {
    return {.archive = archive,
            .game = game,
            .owner = std::string(kOwner),
            .sharing = true,
            .signed_in = true,
            .busy = false};
  }
  SyncStatus run() { return sightings::worker::status_step(in(), cache); }
  void replace_state(std::string_view text) {
    // A failed ASSERT leaves this helper, not the test that called it.
    ASSERT_TRUE(files::write_atomic(state, text, files::Access::Private));
  }
};

TEST(SyncStatusStep, TimesFromTheSavedFilesAndTheRecord) {
  Step t;
  // Neither folder exists yet, which counts as no save and nothing stored rather than as an error.
  EXPECT_EQ(t.run(), (SyncStatus{.status = "waiting"}));

  const fs::path saved = t.game / "WTF/Account/A/SavedVariables";
  put_file(saved / "WowQuillory.lua", "x");
  put_file(saved / "Talvon.lua", "x");
  // One nanosecond short of the next second: the expected 1'700'000'050 shows that the fraction is
  // cut off, not rounded. This file is also the newer of the two, and its time is the one
  // reported.
  set_mtime(saved / "WowQuillory.lua", 1'700'000'050, 999'999'999);
  set_mtime(saved / "Talvon.lua", 1'700'000'000);
  t.replace_state(state_text(t.game, "ready", 1'700'000'100));
  EXPECT_EQ(t.run(), (SyncStatus{.last_game_save = 1'700'000'050,
                                 .last_accepted = 1'700'000'100,
                                 .status = "ready"}));

  // Another account's record is not this one's.
  StatusInputs other = t.in();
  other.owner = std::string(32, 'f');
  // Runs on the cache filled for the first owner, so a remembered state must still be searched by
  // the owner of this call. The save time belongs to the game folder and stays; with no record
  // found, a save gives "pending".
  EXPECT_EQ(sightings::worker::status_step(other, t.cache),
            (SyncStatus{.last_game_save = 1'700'000'050, .status = "pending"}));
}

TEST(SyncStatusStep, AStateFileThatIsNoStateShowsRetryWithoutATime) {
  for (const char* text : {"{ not json", R"({"secret":"x","sent":[]})"}) {
    SCOPED_TRACE(text);
    // A fresh folder and cache for each text, so the second cannot be answered from the first.
    Step t;
    put_file(t.game / "WTF/Account/A/SavedVariables/WowQuillory.lua", "x");
    t.replace_state(text);
    const SyncStatus got = t.run();
    EXPECT_EQ(got.status, "retry");
    EXPECT_FALSE(got.last_accepted);
    // The game's files are looked at apart from the state, so an unreadable state does not hide
    // the save time.
    EXPECT_TRUE(got.last_game_save);
  }
  // A folder where the file should be cannot be read either.
  Step t;
  fs::create_directories(t.state);
  // There is no save here, yet the word is not "waiting": an unreadable state shows "retry" even
  // then.
  EXPECT_EQ(t.run(), (SyncStatus{.status = "retry"}));
}

// Every write of the state is a new file put in place: a rewrite of the same
// size within the same clock tick is still another version.
TEST(SyncStatusStep, EveryNewVersionOfTheStateIsReadAgain) {
  Step t;
  put_file(t.game / "WTF/Account/A/SavedVariables/WowQuillory.lua", "x");
  t.replace_state(state_text(t.game, "ready", 1'700'000'100));
  set_mtime(t.state, 1'700'000'200, 5);
  EXPECT_EQ(t.run().status, "ready");
  // The file has not changed between the two runs, so the answer must be the same whether or not
  // it is read again.
  EXPECT_EQ(t.run().status, "ready");

  // "ready" and "retry" both have five letters and both times have ten digits, which keeps the
  // size equal. The next check guards that, as the case would prove nothing with a different size.
  const std::string same_size = state_text(t.game, "retry", 1'700'000'999);
  ASSERT_EQ(same_size.size(), fs::file_size(t.state));
  t.replace_state(same_size);
  // Puts back the old modification time to the nanosecond. Size and time now match the remembered
  // version, so something else about the new file must tell them apart.
  set_mtime(t.state, 1'700'000'200, 5);
  const SyncStatus got = t.run();
  EXPECT_EQ(got.status, "retry");
  EXPECT_EQ(got.last_accepted, 1'700'000'999u);

  fs::remove(t.state);
  // A removed file must also drop what was remembered; the save is still there, so the word is
  // "pending" and not the old "retry".
  EXPECT_EQ(t.run().status, "pending");
}

// ---- the command ----

struct Command : CollectorApp {
  json::Value status() {
    const auto a = h->call("sync_status");
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    EXPECT_TRUE(a.ok) << a.json;
    return shell_test::Harness::parsed(a);
  }
};

TEST(SyncStatusCommand, AnswersThroughTheShell) {
  Command t;
  EXPECT_EQ(t.status(),
            sightings_test::j(R"({"lastGameSave":null,"lastAcceptedUpload":null,"status":"off"})"));
  t.choose();
  EXPECT_EQ(t.status()["status"], json::Value("signedOut"));
  // A sign-in without a battletag is no session.
  t.sign_in("tok", std::nullopt);
  EXPECT_EQ(t.status()["status"], json::Value("signedOut"));
  t.sign_in();
  EXPECT_EQ(
      t.status(),
      sightings_test::j(R"({"lastGameSave":null,"lastAcceptedUpload":null,"status":"waiting"})"));

  // The signed-in account's record, found by its owner key.
  sightings::State s;
  s.secret = std::string(32, 'a');
  // The owner must be derived from the same account that sign_in() uses by default, or the command
  // would look under another key and answer "pending".
  auto& record = s.delivery[sightings::delivery_key(sightings::game_id(t.game),
                                                    forever::owner("ada@example.com"))];
  record.status = "ready";
  record.last_accepted = 1'700'000'100;
  ASSERT_TRUE(sightings::save(t.archive(), s));
  put_file(t.game / "WTF/Account/A/SavedVariables/QuillorySearch.lua", "x");
  set_mtime(t.game / "WTF/Account/A/SavedVariables/QuillorySearch.lua", 1'700'000'000);
  EXPECT_EQ(t.status(),
            sightings_test::j(
                R"({"lastGameSave":1700000000,"lastAcceptedUpload":1700000100,"status":"ready"})"));

  // Any of the three flags makes it "pending"; none of them is cleared.
  for (auto flag : {&shell::Kick::data_saved, &shell::Kick::retry, &shell::Kick::pass_running}) {
    (t.h->kick().*flag).store(true);
    EXPECT_EQ(t.status()["status"], json::Value("pending"));
    EXPECT_TRUE((t.h->kick().*flag).load());
    (t.h->kick().*flag).store(false);
  }
  // The stored word is back once the flags are down, so "pending" was worked out for the answer
  // and not written over the record.
  EXPECT_EQ(t.status()["status"], json::Value("ready"));
}

}  // namespace

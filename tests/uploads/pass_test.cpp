// The uploads pass over a real archive folder with a stand-in for the
// service: which parts go, in which order, under which day, the budget,
// `through`, the outcomes and the state file's exact bytes.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "crypto/crypto.h"
#include "json/json.h"
#include "support/json_text.h"
#include "support/temp_dir.h"
#include "uploads/parts.h"
#include "uploads/pass.h"
#include "uploads/state.h"

namespace {

namespace fs = std::filesystem;
using json::Value;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
using uploads::End;
using uploads::Outcome;

// 2024-03-20 12:00 UTC.
constexpr uint64_t kNow = 1'710'936'000;
// The UTC day of kNow, written out by hand; the two must change together, since the pass is given
// kNow and derives its own today.
const std::string kToday = "2024-03-20";
const std::string kAcc = uploads::account_id("ACC");

using testing_support::parsed;

// Copies of what the callback was handed, kept for comparison after the pass has returned. The
// brace initialisers below rely on the order of the fields.
struct Upload {
  std::string account, day, part, digest, body;
  friend bool operator==(const Upload&, const Upload&) = default;
};

// Each test has an archive folder of its own. Within a test, `sent` grows over several runs until
// it is emptied, `outcomes` stays as set, and `log` holds the last run alone.
struct Pass : testing::Test {
  TempDir archive;
  std::vector<Upload> sent;
  // Outcomes by part name; Sent for the others.
  std::map<std::string, Outcome> outcomes;
  std::string log;

  // The day is not checked, so that tests can also write files whose names are no dates.
  fs::path day_file(std::string_view account, std::string_view day) {
    return archive / "addon" / std::string(account) / (std::string(day) + ".json.gz");
  }
  // Writing the same day twice replaces the snapshot. The folder has the plain account name, while
  // uploads and state use its account_id. "savedAt" is 1 throughout: the day of an upload comes
  // from the file name.
  void put(std::string_view account, std::string_view day, const Value& db) {
    const Value snapshot =
        Value::object({{"account", Value(account)}, {"savedAt", 1}, {"talvonDB", db}});
    write_file(day_file(account, day), *archive::gzip(json::to_string(snapshot)));
  }
  // The callback plays the service: it records the upload first and then answers, so `sent` also
  // holds parts that were refused or that ended the pass.
  End run() {
    testing::internal::CaptureStderr();
    const End end = uploads::run(archive.path(), kNow, [this](const uploads::Upload& u) {
      sent.push_back({std::string(u.account), std::string(u.day), std::string(u.part),
                      std::string(u.digest), std::string(u.body)});
      auto it = outcomes.find(std::string(u.part));
      return it == outcomes.end() ? Outcome::Sent : it->second;
    });
    log = testing::internal::GetCapturedStderr();
    return end;
  }
  // Takes the list and leaves it empty, so the next call reports what later runs sent. Anything
  // that needs sent[i], such as a body or digest, must be read before this.
  std::vector<std::string> parts_sent() {
    std::vector<std::string> out;
    for (const auto& u : std::exchange(sent, {})) out.push_back(u.day + " " + u.part);
    return out;
  }
  std::string state() { return read_file(archive / "upload-state.json"); }
  // Works on a copy read from disk: an unknown id gives an empty account and adds nothing to the
  // file.
  uploads::AccountState account(const std::string& id = kAcc) {
    auto s = uploads::read_state(archive.path());
    return s.accounts[id];
  }
};

TEST_F(Pass, PartsInOrderUnderTheirDay) {
  // The battleTag and the whisper history are in the snapshot to show that cleaning comes before
  // cutting: neither may reach a body or a part name.
  put("ACC", "2024-03-01", parsed(R"({"settings":3,"markets":[1],
      "characters":{"b":{"identity":{"battleTag":"B#1","name":"Bo"}},"a":{"level":1}},
      "whisperHistory":{"x":1}})"));
  EXPECT_EQ(run(), End::Done);
  ASSERT_EQ(sent.size(), 4u);
  // The body is the canonical text of the cleaned part, and the digest is taken over exactly those
  // bytes.
  const std::string b_body = R"({"identity":{"name":"Bo"}})";
  EXPECT_EQ(sent[1],
            (Upload{kAcc, "2024-03-01", "characters/b", crypto::sha256_hex(b_body), b_body}));
  EXPECT_EQ(parts_sent(),
            (std::vector<std::string>{"2024-03-01 characters/a", "2024-03-01 characters/b",
                                      "2024-03-01 markets", "2024-03-01 settings"}));
  const auto digest = [](std::string_view text) { return crypto::sha256_hex(text); };
  // Compared byte for byte, so a change in the key order or the layout of the file shows here.
  // "through" is already set because 2024-03-01 lies before today.
  EXPECT_EQ(state(),
            R"({"accounts":{")" + kAcc + R"(":{"through":"2024-03-01","parts":{)" +
                R"("characters/a":{"day":"2024-03-01","digest":")" + digest(R"({"level":1})") +
                R"("},"characters/b":{"day":"2024-03-01","digest":")" + digest(b_body) +
                R"("},"markets":{"day":"2024-03-01","digest":")" + digest("[1]") +
                R"("},"settings":{"day":"2024-03-01","digest":")" + digest("3") + R"("}}}}})");
  EXPECT_EQ(log, "");

  // The same snapshot again: nothing.
  EXPECT_EQ(run(), End::Done);
  EXPECT_TRUE(parts_sent().empty());
  // Nor with `through` forgotten: the digests are known.
  uploads::State s = uploads::read_state(archive.path());
  s.accounts[kAcc].through.reset();
  uploads::save(archive.path(), s);
  EXPECT_EQ(run(), End::Done);
  EXPECT_TRUE(parts_sent().empty());
}

TEST_F(Pass, UnchangedPartsAndLaterDaysAreSkipped) {
  // "a" is the same on both days, so it goes once and its record keeps the first day; "b" changes
  // and goes twice.
  put("ACC", "2024-03-01", parsed(R"({"a":1,"b":1})"));
  put("ACC", "2024-03-02", parsed(R"({"a":1,"b":2})"));
  EXPECT_EQ(run(), End::Done);
  EXPECT_EQ(parts_sent(),
            (std::vector<std::string>{"2024-03-01 a", "2024-03-01 b", "2024-03-02 b"}));
  EXPECT_EQ(account().parts.at("a").day, "2024-03-01");
  EXPECT_EQ(account().through, "2024-03-02");

  // A snapshot that came late, for a day before the recorded versions:
  // never sent over them, and `through` stays where it is.
  put("ACC", "2024-02-01", parsed(R"({"a":5,"c":1})"));
  // With `through` at 2024-03-02 the late day would count as covered and not be opened. Forgetting
  // it makes the pass walk the days again from the first.
  uploads::State s = uploads::read_state(archive.path());
  s.accounts[kAcc].through.reset();
  uploads::save(archive.path(), s);
  EXPECT_EQ(run(), End::Done);
  // "c" has no record yet and goes under the old day. "a" differs from its record, but that record
  // is of 2024-03-01, a later day, and wins.
  EXPECT_EQ(parts_sent(), (std::vector<std::string>{"2024-02-01 c"}));
  EXPECT_EQ(account().parts.at("a").day, "2024-03-01");
  EXPECT_EQ(account().through, "2024-03-02");
}

// The bad names are all ten characters long, so a check of the length would let them through. They
// cover tomorrow, days and months that don't exist, a wrong separator, and a sign that a lenient
// number reader would take.
TEST_F(Pass, OnlyRealDaysUpToTodayCount) {
  // A day yet to come, or a name that is no date, would be recorded as the
  // latest version of its parts and hold back every real day after it.
  const std::vector<std::string> not_days = {"2099-01-01", "2024-03-21", "zzzzzzzzzz", "2024-02-30",
                                             "2023-02-29", "2024-13-01", "2024-00-10", "2024-01-00",
                                             "2024_01_01", "+024-01-01"};
  for (const auto& d : not_days) put("ACC", d, parsed(R"({"a":1})"));
  put("ACC", "2024-02-29", parsed(R"({"a":2})"));
  put("ACC", kToday, parsed(R"({"a":3})"));
  EXPECT_EQ(run(), End::Done);
  EXPECT_EQ(parts_sent(), (std::vector<std::string>{"2024-02-29 a", kToday + " a"}));
  EXPECT_EQ(account().parts.at("a").day, kToday);
  // Today's snapshot was sent, yet `through` stops at the last finished day before it.
  EXPECT_EQ(account().through, "2024-02-29");
  // Sorted with the real days: "+", digits, "z".
  std::string expected;
  for (const auto& d : {"+024-01-01", "2023-02-29", "2024-00-10", "2024-01-00", "2024-02-30",
                        "2024-03-21", "2024-13-01", "2024_01_01", "2099-01-01", "zzzzzzzzzz"}) {
    expected += "uploads " + day_file("ACC", d).string() + ": not a day\n";
  }
  EXPECT_EQ(log, expected);
}

// Today itself counts. 2000 is a leap year and 1900 is not, by the rule for centuries. The April
// row has a today in May, so that it fails because the date doesn't exist and not because it is
// still to come.
TEST(RealDay, CalendarDatesNotAfterToday) {
  EXPECT_TRUE(uploads::real_day("2024-03-20", "2024-03-20"));
  EXPECT_TRUE(uploads::real_day("2000-02-29", "2024-03-20"));
  EXPECT_TRUE(uploads::real_day("0001-01-01", "2024-03-20"));
  EXPECT_TRUE(uploads::real_day("2023-12-31", "2024-03-20"));
  EXPECT_FALSE(uploads::real_day("1900-02-29", "2024-03-20"));
  EXPECT_FALSE(uploads::real_day("2024-04-31", "2024-05-20"));
  EXPECT_FALSE(uploads::real_day("2024-3-20", "2024-03-20"));
  EXPECT_FALSE(uploads::real_day("2024-03-200", "2024-03-20"));
}

TEST_F(Pass, NothingIsReadOrRecordedThroughALink) {
  // Each row links one entry of the archive to a folder or file outside it
  // that holds a snapshot of its own.
  struct Case {
    std::string name;
    std::string linked;  // inside the archive folder
    bool to_file;
  };
  // One row for each level at which the pass opens something: the folder of accounts, an account,
  // a snapshot and its own state.
  const Case cases[] = {
      {"the addon archive", "addon", false},
      {"an account folder", "addon/ACC", false},
      {"a snapshot", "addon/ACC/2024-03-01.json.gz", true},
      {"the state file", "upload-state.json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir outside;
    const Value snapshot = Value::object({{"talvonDB", parsed(R"({"a":1})")}});
    const std::string gz = *archive::gzip(json::to_string(snapshot));
    // The outside folder is laid out to be found through either kind of folder link: the file at
    // its top serves a linked account, the one under ACC a linked "addon". Were a link followed,
    // "a" would be sent for ACC.
    write_file(outside / "2024-03-01.json.gz", gz);
    write_file(outside / "ACC" / "2024-03-01.json.gz", gz);
    write_file(outside / "file", gz);
    // Clears what the row before left. remove_all and remove take away a link itself, not what it
    // points to.
    fs::remove_all(archive / "addon");
    fs::remove(archive / "upload-state.json");
    // A real account beside the link, whose uploads are allowed. It is left out when "addon"
    // itself is to be the link, since that name must still be free.
    if (c.linked != "addon") put("B", "2024-03-01", parsed(R"({"b":1})"));
    fs::create_directories((archive / c.linked).parent_path());
    if (c.to_file) {
      fs::create_symlink(outside / "file", archive / c.linked);
    } else {
      fs::create_directory_symlink(outside.path(), archive / c.linked);
    }
    EXPECT_EQ(run(), End::Done);
    // Holds for an empty list too, as with the linked "addon", where there is nothing else to
    // send.
    for (const auto& u : sent) EXPECT_EQ(u.account, uploads::account_id("B"));
    sent.clear();
    EXPECT_EQ(log, "uploads " + (archive / c.linked).string() + ": a link, left alone\n");
    // The link is still a link and its target has the same bytes, so saving the state neither
    // replaced the one nor wrote through to the other.
    EXPECT_TRUE(fs::is_symlink(archive / c.linked));
    EXPECT_EQ(read_file(outside / "file"), gz);
  }
}

// Today's snapshot can still be replaced, so `through` must not take in today, or the second
// version would be skipped as covered. The digests keep the repeated look cheap: "a" is unchanged
// and stays, "b" goes again under the same day.
TEST_F(Pass, TodayIsLookedAtEveryTime) {
  put("ACC", kToday, parsed(R"({"a":1,"b":1})"));
  EXPECT_EQ(run(), End::Done);
  EXPECT_EQ(parts_sent(), (std::vector<std::string>{kToday + " a", kToday + " b"}));
  EXPECT_EQ(account().through, std::nullopt);
  put("ACC", kToday, parsed(R"({"a":1,"b":2})"));
  EXPECT_EQ(run(), End::Done);
  EXPECT_EQ(parts_sent(), (std::vector<std::string>{kToday + " b"}));
  EXPECT_EQ(account().through, std::nullopt);
}

TEST_F(Pass, NamesTheServiceWouldRefuse) {
  // "characters/a/b" has a second slash and "top key" a space. Each costs one log line, which
  // gives the day but not the name.
  put("ACC", "2024-03-01", parsed(R"({"characters":{"a/b":{},"ok":{}},"top key":1,"z":2})"));
  EXPECT_EQ(run(), End::Done);
  EXPECT_EQ(parts_sent(), (std::vector<std::string>{"2024-03-01 characters/ok", "2024-03-01 z"}));
  EXPECT_EQ(log,
            "uploads 2024-03-01: part name not accepted\n"
            "uploads 2024-03-01: part name not accepted\n");
  // A name that can't be sent doesn't hold the day open; otherwise the same snapshot would be read
  // and logged again on each pass.
  EXPECT_EQ(account().through, "2024-03-01");
}

TEST_F(Pass, TheBudget) {
  // 301 parts to send: the 301st stops the pass, and the day is not done.
  std::vector<std::pair<std::string, Value>> characters;
  // Padded to three digits so that the order of the names is that of the numbers: c000 to c299 are
  // the first 300, and c300 is the one left over.
  for (int i = 0; i < 301; ++i) characters.emplace_back(fmt::format("c{:03}", i), i);
  put("ACC", "2024-03-01", Value::object({{"characters", Value::object(characters)}}));
  put("ACC", "2024-03-02", parsed(R"({"x":1})"));
  outcomes["characters/c000"] = Outcome::Refused;  // refused ones count too
  // Running out of budget is a normal end, not a failure.
  EXPECT_EQ(run(), End::Done);
  EXPECT_EQ(sent.size(), 300u);
  EXPECT_EQ(sent.back().part, "characters/c299");
  sent.clear();
  EXPECT_EQ(account().through, std::nullopt);
  // The refused part is recorded with the others. The next run therefore skips c000 to c299 by
  // their digests, which uses no budget, and starts at c300.
  EXPECT_EQ(account().parts.size(), 300u);
  EXPECT_TRUE(account().parts.at("characters/c000").refused);

  EXPECT_EQ(run(), End::Done);
  EXPECT_EQ(parts_sent(), (std::vector<std::string>{"2024-03-01 characters/c300", "2024-03-02 x"}));
  EXPECT_EQ(account().through, "2024-03-02");
}

TEST_F(Pass, OutcomesThatEndThePass) {
  struct Case {
    Outcome outcome;
    End end;
  };
  const Case cases[] = {
      {Outcome::Forbidden, End::Forbidden},
      {Outcome::Wait, End::Wait},
      {Outcome::SignedOut, End::SignedOut},
      {Outcome::Failed, End::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome));
    // Without this the "a" recorded by the row before would be skipped by its digest and missing
    // from the list.
    fs::remove(archive / "upload-state.json");
    put("ACC", "2024-03-01", parsed(R"({"a":1,"b":2,"c":3})"));
    outcomes = {{"a", Outcome::Refused}, {"b", c.outcome}};
    EXPECT_EQ(run(), c.end);
    // "c" is never offered: the pass stops at the first such outcome.
    EXPECT_EQ(parts_sent(), (std::vector<std::string>{"2024-03-01 a", "2024-03-01 b"}));
    // What was handled is kept; the part that ended the pass is not.
    EXPECT_EQ(account().parts.size(), 1u);
    EXPECT_TRUE(account().parts.at("a").refused);
    EXPECT_EQ(account().through, std::nullopt);
  }
}

TEST_F(Pass, AnUnreadableSnapshotIsPassedByALaterDay) {
  write_file(day_file("ACC", "2024-03-01"), "not gzip");
  put("ACC", "2024-03-02", parsed(R"({"a":1})"));
  EXPECT_EQ(run(), End::Done);
  EXPECT_EQ(log, "uploads " + day_file("ACC", "2024-03-01").string() + ": unreadable\n");
  EXPECT_EQ(parts_sent(), std::vector<std::string>{"2024-03-02 a"});
  // The later day moves `through` past the unreadable one. The second run then finds 2024-03-01
  // covered and doesn't open it, which is why its log is empty.
  EXPECT_EQ(account().through, "2024-03-02");
  EXPECT_EQ(run(), End::Done);
  EXPECT_EQ(log, "");
}

TEST_F(Pass, SnapshotsWithoutData) {
  // No talvonDB, or one that is no table: no parts, and the day is done.
  write_file(day_file("ACC", "2024-03-01"), *archive::gzip(R"({"account":"ACC"})"));
  write_file(day_file("ACC", "2024-03-02"), *archive::gzip(R"({"talvonDB":[1,2]})"));
  // The snapshot itself is an array here. It can be read, so it counts as a day without parts and
  // not as unreadable.
  write_file(day_file("ACC", "2024-03-03"), *archive::gzip("[]"));
  EXPECT_EQ(run(), End::Done);
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(account().through, "2024-03-03");
}

// The same part with the same digest goes for both accounts: what is known of one says nothing
// about the other.
TEST_F(Pass, AccountsAreIndependent) {
  put("ACC", "2024-03-01", parsed(R"({"a":1})"));
  put("BOB", "2024-03-01", parsed(R"({"a":1})"));
  EXPECT_EQ(run(), End::Done);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].account, kAcc);
  EXPECT_EQ(sent[1].account, uploads::account_id("BOB"));
  EXPECT_EQ(account(uploads::account_id("BOB")).through, "2024-03-01");
}

TEST_F(Pass, AnUnreadableStateStartsAfresh) {
  put("ACC", "2024-03-01", parsed(R"({"a":1})"));
  EXPECT_EQ(run(), End::Done);
  sent.clear();
  // Valid JSON that decode_state turns down. The pass then goes on as if nothing had been recorded
  // and sends the part a second time.
  write_file(archive / "upload-state.json", R"({"accounts":{"x":{"parts":null}}})");
  EXPECT_EQ(run(), End::Done);
  EXPECT_EQ(parts_sent(), std::vector<std::string>{"2024-03-01 a"});
}

TEST(Decisions, WhatGoesAndWhenADayIsDone) {
  // The part's record is later than `through`, as when a pass handled parts of a day it didn't
  // finish.
  uploads::AccountState a{.through = "2024-03-02"};
  a.parts["p"] = {.day = "2024-03-05", .digest = "d"};
  // `through` is included in what it covers, and an account without one covers nothing.
  EXPECT_TRUE(uploads::covered(a, "2024-03-01"));
  EXPECT_TRUE(uploads::covered(a, "2024-03-02"));
  EXPECT_FALSE(uploads::covered(a, "2024-03-03"));
  EXPECT_FALSE(uploads::covered({}, "2024-03-01"));

  using uploads::Step;
  // The last argument is the budget left. A known digest is skipped whatever the day; a changed
  // part goes unless its record is of a later day, so the recorded day itself still sends.
  EXPECT_EQ(uploads::next_step(a, "2024-03-06", "p", "d", 1), Step::Skip);  // the same digest
  EXPECT_EQ(uploads::next_step(a, "2024-03-04", "p", "e", 1), Step::Skip);  // an older day
  EXPECT_EQ(uploads::next_step(a, "2024-03-05", "p", "e", 1), Step::Send);
  EXPECT_EQ(uploads::next_step(a, "2024-03-06", "p", "e", 1), Step::Send);
  EXPECT_EQ(uploads::next_step(a, "2024-03-06", "q", "e", 1), Step::Send);
  // The budget matters only once a part needs sending: an unchanged part is skipped even at 0, so
  // a day with nothing new left can still be finished.
  EXPECT_EQ(uploads::next_step(a, "2024-03-06", "q", "e", 0), Step::Stop);
  EXPECT_EQ(uploads::next_step(a, "2024-03-06", "p", "d", 0), Step::Skip);

  // The result tells whether `through` moved. For today it is false and the account stays as it
  // was.
  EXPECT_FALSE(uploads::finish_day(a, kToday, kToday));
  EXPECT_EQ(a.through, "2024-03-02");
  EXPECT_TRUE(uploads::finish_day(a, "2024-03-19", kToday));
  EXPECT_EQ(a.through, "2024-03-19");
}

}  // namespace

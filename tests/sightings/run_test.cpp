// Whole delivery runs against the fake service: the decision whether and in
// which mode to send, the sending loop's turns and budget, the answers, the
// delivered installs, the stored word and the final Sync.lua.
#include "sightings/delivery/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "game_fixture.h"
#include "run_support.h"
#include "sightings/addon_sync.h"

namespace {

using namespace sightings_test;
using sightings::delivery::Delivery;

// The division drops the time of day and the + 1 moves on to the next day, so this lies strictly
// after kNow. A kNow exactly at the start of a day would give the following midnight, the same
// rule the pauses after a 429 follow.
constexpr uint64_t kMidnight = (kNow / kDay + 1) * kDay;

// Three ids of equal length in ascending order. The tests on turns compare the installs of the
// posted batches with these, so each slot in them has an id of its own.
const std::string A = "aaaaaaaaaaaaaaaa";
const std::string B = "bbbbbbbbbbbbbbbb";
const std::string C = "cccccccccccccccc";

// One row of the table below. The counts default to 0 and are compared in each case, so a row that
// leaves one out states that this route must see no request.
struct Case {
  const char* name;
  std::function<void(RunSetup&)> arrange;
  Outcome outcome;
  const char* word;  // the record's word afterwards
  size_t flags = 0;  // requests of each route
  size_t wanted = 0;
  size_t posts = 0;
  // Runs after the common comparisons, for what only this case can show. Left empty, it is
  // skipped.
  std::function<void(RunSetup&)> check = {};
};

// The number told for an install, as text, so that a missing entry and a number can be compared in
// one expectation. "none" differs from "0": the entry is absent, not zero.
std::string synced_of(const RunSetup& t, const std::string& install) {
  const auto it = t.after.synced.find(sightings::synced_key(t.gid(), install));
  return it == t.after.synced.end() ? "none" : std::to_string(it->second);
}

// Dereferences the game folder, so with_game() must have run on the same setup before.
fs::path sync_file(const RunSetup& t) {
  return *t.game / "Interface/AddOns/WowQuillory/Sync.lua";
}

// Gives the setup a game folder with the addon in it, inside the setup's own directory. Cases that
// expect Sync.lua to be absent call this too, since without a game folder its absence would prove
// nothing.
void with_game(RunSetup& t) {
  t.game = t.dir / "wow";
  install_addon(*t.game, "WowQuillory");
}

// Each row arranges a fresh setup, makes one run and compares the outcome, the stored word and the
// number of requests on three routes. Neighbouring rows often differ in one fact only, such as an
// earlier accepted batch or one second of age, and so pin down the rule between them.
TEST(Run, EdgeCases) {
  const std::vector<Case> table = {
      {.name = "off time ahead: no request, not even for the known lists, file untouched",
       .arrange =
           [](RunSetup& t) {
             // The arguments of collector are the install, its regular rows, its discovery rows
             // and its sequence number. Here both kinds of rows are waiting, so only the off time
             // can explain that nothing is requested.
             t.sources = {collector(A, 3, 3)};
             // One second ahead is the shortest off time that still holds.
             t.record().off_until = t.now + 1;
             t.record().status = "paused";
           },
       .outcome = Outcome::Stopped,
       .word = "paused",
       .check =
           [](RunSetup& t) {
             EXPECT_TRUE(t.svc.fake.requests().empty());
             // Compares the whole text of the file, so even a save that changed no value but wrote
             // the file differently would show.
             EXPECT_EQ(testing_support::read_file(t.archive / sightings::STATE_FILE), t.before);
           }},
      {.name = "enough stands: discoveries only, no flags, no wanted list",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3, 2, 7)};
             t.enough_stands();
           },
       .outcome = Outcome::Discoveries,
       .word = "discoveries",
       .posts = 1,
       .check =
           [](RunSetup& t) {
             // The three regular rows stay unsent in this mode, so the single post must be the one
             // with the two discoveries.
             EXPECT_EQ(t.posted()[0]["discovery"], json::Value(true));
             // Regular rows waiting in mode enough do not hold the install back.
             EXPECT_EQ(synced_of(t, A), "7");
           }},
      {.name = "enough stands with a regular row refused in exactly this form",
       .arrange =
           [](RunSetup& t) {
             const Source s = collector(A, 3, 2, 7);
             t.sources = {s};
             t.enough_stands();
             const auto row = sightings::due(part_of(s, false).rows, nullptr)[0];
             // A refusal is stored under the slot and the row's key, with a value made from the
             // row and the client facts. Since both are the current ones, the refusal still
             // applies. Unlike regular rows that merely wait, as in the case before, a refused row
             // keeps the install from being told as delivered.
             t.record().rejected[t.slot(s)][row.key] =
                 sightings::delivery::refused_value(row.row, s.client);
           },
       .outcome = Outcome::Rejected,
       .word = "rejected",
       .posts = 1,
       .check = [](RunSetup& t) { EXPECT_EQ(synced_of(t, A), "none"); }},
      {.name = "on stands, wanted list a day old: fetched before sending, no flags",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3)};
             t.on_stands();
             // Exactly 86,400 seconds old already counts as stale. The on time stands, so the list
             // is fetched without asking for the flags again.
             t.state.wanted_at = t.now - 86'400;
           },
       .outcome = Outcome::ByState,
       .word = "ready",
       .wanted = 1,
       .posts = 1,
       .check =
           [](RunSetup& t) {
             const auto seen = t.svc.fake.requests();
             // Stops the case here if there are fewer than two requests, because the next line
             // indexes the list. The order is what matters: the wanted list must come first, as it
             // has a say before rows are sent.
             ASSERT_GE(seen.size(), 2u);
             EXPECT_EQ(seen[0].path, "/api/app/sightings/wanted");
             EXPECT_EQ(t.after.wanted_at, t.now);
           }},
      {.name = "nothing sendable, a regular slot paused till midnight: no request",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3)};
             // Only regular rows are due and their kind is paused, so nothing could be sent
             // whatever the flags said. That is why the run does not even ask for them, though no
             // on time stands.
             t.record().regular_pause = kMidnight;
           },
       .outcome = Outcome::Paused,
       .word = "paused",
       .check = [](RunSetup& t) { EXPECT_TRUE(t.svc.fake.requests().empty()); }},
      {.name = "nothing due, wanted list fresh, nothing accepted yet",
       .arrange =
           [](RunSetup& t) {
             with_game(t);
             t.sources = {collector(A, 3, 0, 7)};
             // With every row marked as sent and the list fresh there is no reason for a request.
             // The install still has to be told as delivered, in the state and in Sync.lua, which
             // does not depend on a post in this run.
             t.all_sent(t.sources[0]);
           },
       .outcome = Outcome::ByState,
       .word = "idle",
       .check =
           [](RunSetup& t) {
             EXPECT_TRUE(t.svc.fake.requests().empty());
             EXPECT_EQ(synced_of(t, A), "7");
             // The stamp in the file is not known beforehand, so it is read from the file and put
             // into the expected text. The comparison thus covers everything except the stamp's
             // own value.
             EXPECT_EQ(testing_support::read_file(sync_file(t)),
                       sightings::sync_text(
                           *t.game, t.after, {},
                           *sightings::stamp_of(testing_support::read_file(sync_file(t)))));
           }},
      {.name = "nothing due, wanted list fresh, accepted before",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3)};
             t.all_sent(t.sources[0]);
             // The only thing that turns "idle" into "ready" here: the outcome is ByState in both
             // cases, and the word depends on whether a batch was ever accepted.
             t.record().last_accepted = t.now - 100;
           },
       .outcome = Outcome::ByState,
       .word = "ready"},
      {.name = "nothing due, wanted list stale, no answer standing",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3)};
             t.all_sent(t.sources[0]);
             // A stale list is reason enough to ask for the flags even with no row to send, hence
             // one flags and one wanted request but no post.
             t.state.wanted_at = 0;
           },
       .outcome = Outcome::ByState,
       .word = "idle",
       .flags = 1,
       .wanted = 1,
       .check =
           [](RunSetup& t) {
             EXPECT_TRUE(t.record_after().first_drop);
             // A flags answer that allows uploads stands for 43,200 seconds, which is twelve
             // hours.
             EXPECT_EQ(t.record_after().on_until, t.now + 43'200);
           }},
      {.name = "discoveries all known and nothing pending: the install is delivered",
       .arrange =
           [](RunSetup& t) {
             const Source s = collector(A, 0, 2, 9);
             t.sources = {s};
             std::vector<json::Value> keys;
             // The keys are taken from the discovery part of the same source, so the service's
             // list covers each row the run would otherwise send. With nothing left to send,
             // neither flags nor a post is needed and the install counts as delivered.
             for (const auto& row : sightings::due(part_of(s, true).rows, nullptr))
               keys.emplace_back(row.key);
             t.svc.fake.known("58238", "enUS", json::Value::array(std::move(keys)));
           },
       .outcome = Outcome::ByState,
       .word = "idle",
       .check = [](RunSetup& t) { EXPECT_EQ(synced_of(t, A), "9"); }},
      {.name = "flags off: uploads off for six hours, no Sync.lua",
       .arrange =
           [](RunSetup& t) {
             with_game(t);
             t.sources = {collector(A, 3)};
             // A leftover value long in the past. It is not zero, so the check below can tell that
             // the flags answer cleared it.
             t.record().enough_until = 5;
             t.svc.fake.flags(j(R"({"enabled":false})"));
           },
       .outcome = Outcome::Stopped,
       .word = "paused",
       .flags = 1,
       .check =
           [](RunSetup& t) {
             // 21,600 seconds are six hours. The other two times must go to zero with it, or an
             // old permission could stand beside the off time.
             EXPECT_EQ(t.record_after().off_until, t.now + 21'600);
             EXPECT_EQ(t.record_after().on_until, 0u);
             EXPECT_EQ(t.record_after().enough_until, 0u);
             EXPECT_FALSE(fs::exists(sync_file(t)));
           }},
      {.name = "flags request fails: retry, times unchanged",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3)};
             t.svc.fake.script(Route::Flags, Reply{.status = 500});
           },
       .outcome = Outcome::Retry,
       .word = "retry",
       .flags = 1,
       .check =
           [](RunSetup& t) {
             // A failed request is no answer: neither the first_drop mark nor an on time may come
             // from it, and the next run asks again.
             EXPECT_FALSE(t.record_after().first_drop);
             EXPECT_EQ(t.record_after().on_until, 0u);
           }},
      {.name = "403 without update_required: off for six hours",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3)};
             t.on_stands();
             // The on time stands, so the run goes straight to the post and this reply is the
             // first thing the service says.
             t.svc.fake.script(Route::Batch, Reply{.status = 403, .body = "{}"});
           },
       .outcome = Outcome::Stopped,
       .word = "paused",
       .posts = 1,
       .check =
           [](RunSetup& t) {
             EXPECT_EQ(t.record_after().off_until, t.now + 21'600);
             EXPECT_EQ(t.record_after().on_until, 0u);
             // The size counts slots, not batches. The batch was not answered row by row, so it
             // must outlast the off time.
             EXPECT_EQ(t.record_after().pending.size(), 1u);
           }},
      {.name = "403 update_required",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3)};
             t.on_stands();
             t.svc.fake.script(
                 Route::Batch,
                 Reply{.status = 403, .body = R"({"error":{"code":"update_required"}})"});
           },
       .outcome = Outcome::Update,
       .word = "update",
       .posts = 1,
       .check =
           [](RunSetup& t) {
             // The on time is withdrawn as after the other 403, but no off time is set.
             EXPECT_EQ(t.record_after().on_until, 0u);
             EXPECT_EQ(t.record_after().off_until, 0u);
           }},
      {.name = "401 keeps the pending batch",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3)};
             t.on_stands();
             t.svc.fake.script(Route::Batch, Reply{.status = 401});
           },
       .outcome = Outcome::SignedOut,
       .word = "signedOut",
       .posts = 1,
       .check =
           [](RunSetup& t) {
             // Uses at(), which throws for a missing slot, where operator[] would quietly add an
             // empty one.
             const auto& pending = t.record_after().pending.at(t.slot(t.sources[0]));
             ASSERT_EQ(pending.size(), 1u);
             // The kept batch has the id that was posted, so a later run sends the same batch
             // again and not a new one with the same rows.
             EXPECT_EQ(pending[0].body["batchId"], t.posted()[0]["batchId"]);
             EXPECT_EQ(t.record_after().on_until, 0u);
           }},
      {.name = "a failed post keeps the batch for the next run",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3)};
             t.on_stands();
             t.svc.fake.script(Route::Batch, Reply{.status = 502});
           },
       .outcome = Outcome::Retry,
       .word = "retry",
       .posts = 1,
       .check =
           [](RunSetup& t) {
             EXPECT_EQ(t.record_after().pending.at(t.slot(t.sources[0])).size(), 1u);
           }},
      {.name = "429 at 13:00: regular slots wait till midnight, discoveries still go",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 0, 300), collector(B, 3, 0, 4), collector(C, 3)};
             t.on_stands();
             // Replies are used up in order. The first post gets the plain default reply, which is
             // accepted, so that the 429 falls on the second one, B's regular batch.
             t.svc.fake.script(Route::Batch, Reply{});
             t.svc.fake.script(Route::Batch, Reply{.status = 429});
           },
       .outcome = Outcome::Paused,
       .word = "paused",
       .posts = 3,
       .check =
           [](RunSetup& t) {
             EXPECT_EQ(t.record_after().regular_pause, kMidnight);
             EXPECT_EQ(t.record_after().discovery_pause, 0u);
             const auto posted = t.posted();
             EXPECT_EQ(posted[0]["install"], json::Value(A));
             EXPECT_EQ(posted[1]["install"], json::Value(B));
             // The 300 discoveries of A need two batches. After B's 429 the regular slot of C is
             // passed over, though it was never tried, and the turn goes back to A.
             EXPECT_EQ(posted[2]["install"], json::Value(A));
             // Its regular rows are still due while the mode is on.
             EXPECT_EQ(synced_of(t, B), "none");
           }},
      {.name = "a pending batch without created is stamped, saved, then sent",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3)};
             t.on_stands();
             auto b = t.batch_of(t.sources[0], 0);
             // Zero stands for a batch with no time of creation. Its age cannot be judged, so it
             // gets the time of this run.
             b.created = 0;
             t.record().pending[t.slot(t.sources[0])] = {b};
           },
       .outcome = Outcome::ByState,
       .word = "ready",
       .posts = 1,
       .check =
           [](RunSetup& t) {
             // The first save must already hold the stamp and the same batch id as the post. Were
             // the batch sent first, a crash in between would leave it without an age.
             ASSERT_FALSE(t.saves.empty());
             const auto& first = t.saves[0].delivery.at(t.key()).pending.at(t.slot(t.sources[0]));
             EXPECT_EQ(first[0].created, t.now);
             EXPECT_EQ(t.posted()[0]["batchId"], first[0].body["batchId"]);
             EXPECT_TRUE(t.record_after().pending.empty());
           }},
      {.name = "a batch created exactly 21 days ago is given up",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3)};
             t.on_stands();
             const auto row = sightings::due(part_of(t.sources[0], false).rows, nullptr)[0];
             // A refusal of one of the batch's own rows, with a value made up for this test, to
             // show that giving up a batch leaves refusals alone.
             t.record().rejected[t.slot(t.sources[0])][row.key] = json::Value("kept");
             t.record().pending[t.slot(t.sources[0])] = {
                 t.batch_of(t.sources[0], t.now - 1'814'400)};
           },
       .outcome = Outcome::ByState,
       .word = "idle",
       .check =
           [](RunSetup& t) {
             EXPECT_TRUE(t.record_after().pending.empty());
             // 1,814,400 seconds are 21 days, and reaching the limit is enough. The three rows are
             // recorded as sent although no post was made, so they are not due again. The word
             // stays "idle" since nothing was accepted.
             EXPECT_EQ(t.after.sent.at(t.slot(t.sources[0])).size(), 3u);
             EXPECT_EQ(t.record_after().rejected.at(t.slot(t.sources[0])).size(), 1u);
           }},
      {.name = "a batch a second younger is sent",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 3)};
             t.on_stands();
             t.record().pending[t.slot(t.sources[0])] = {
                 t.batch_of(t.sources[0], t.now - 1'814'399)};
           },
       .outcome = Outcome::ByState,
       .word = "ready",
       .posts = 1},
      {.name = "a slot that only has pending batches is sent, then forgotten",
       .arrange =
           [](RunSetup& t) {
             // No source is set at all: the slot is known only from its pending batch, and the run
             // must still give it a turn.
             t.on_stands();
             const Source gone = collector(C, 2);
             t.record().pending[t.slot(gone)] = {t.batch_of(gone, t.now - 60)};
           },
       .outcome = Outcome::ByState,
       .word = "ready",
       .posts = 1,
       .check =
           [](RunSetup& t) {
             EXPECT_TRUE(t.record_after().pending.empty());
             // Only the pending entry goes. The record of sent rows stays, so the rows are not
             // sent again should the source come back.
             EXPECT_EQ(t.after.sent.at(t.slot(collector(C, 2))).size(), 2u);
           }},
      {.name = "a save failing in the loop: retry, no word, no Sync.lua",
       .arrange =
           [](RunSetup& t) {
             with_game(t);
             t.sources = {collector(A, 3)};
             t.on_stands();
             t.record().status = "idle";
             // The first save stores the batch before the post, the second its answer. Failing the
             // second leaves a batch that the service has accepted but the state does not know of,
             // and it stays pending to be sent again.
             t.save_fails_at = 2;
           },
       .outcome = Outcome::Retry,
       .word = "idle",
       .posts = 1,
       .check =
           [](RunSetup& t) {
             EXPECT_FALSE(fs::exists(sync_file(t)));
             // The batch saved before the post stays.
             EXPECT_EQ(t.record_after().pending.at(t.slot(t.sources[0])).size(), 1u);
           }},
      {.name = "the guard fails before a post: the user's change, not the service's",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 0, 3)};
             t.enough_stands();
             t.record().status = "discoveries";
             // The guard is asked at each of these steps, and the fifth question comes after the
             // batch was saved but before the request. Adding or removing a guard call in the run
             // moves this number.
             t.guard_fails_at = 5;  // known lists, record, decision, turn, post
           },
       .outcome = Outcome::Stopped,
       .word = "discoveries",
       .check =
           [](RunSetup& t) {
             EXPECT_EQ(t.record_after().off_until, 0u);
             // The time set by enough_stands() is unchanged: a guard that says no is not a service
             // answer and must not touch the stored times.
             EXPECT_EQ(t.record_after().enough_until, t.now + 10);
             // The batch saved before the post waits for the next run.
             EXPECT_EQ(t.record_after().pending.at(t.slot(t.sources[0], true)).size(), 1u);
           }},
      {.name = "the guard fails at the next turn: what was answered stays saved",
       .arrange =
           [](RunSetup& t) {
             t.sources = {collector(A, 2'500)};
             t.on_stands();
             // One question later than in the case before: the first post was made and answered.
             // Of 2,500 rows, 2,000 are recorded as sent and the other 500 are never built into a
             // batch.
             t.guard_fails_at = 6;
           },
       .outcome = Outcome::Stopped,
       .word = "",
       .posts = 1,
       .check =
           [](RunSetup& t) {
             EXPECT_EQ(t.after.sent.at(t.slot(t.sources[0])).size(), 2'000u);
             EXPECT_EQ(t.record_after().off_until, 0u);
             EXPECT_EQ(t.record_after().on_until, t.now + 10);
             EXPECT_TRUE(t.record_after().pending.empty());
           }},
  };
  for (const Case& c : table) {
    SCOPED_TRACE(c.name);
    // A new setup for each row, so that state, saves and request counts start from nothing. The
    // run has to come after arrange and before anything is counted.
    RunSetup t;
    c.arrange(t);
    EXPECT_EQ(t.go(), c.outcome);
    EXPECT_EQ(t.record_after().status, c.word);
    EXPECT_EQ(t.count(Route::Flags), c.flags);
    EXPECT_EQ(t.count(Route::Wanted), c.wanted);
    EXPECT_EQ(t.count(Route::Batch), c.posts);
    if (c.check) c.check(t);
  }
}

// A collector source of install A whose single vendor row has the given
// price, with its sequence number.
Source priced(uint64_t seq, int64_t price) {
  // Kind, npc and item are the same in each source made here, so two of them describe one row in
  // two forms when their prices differ.
  Source s = collector(A, 0, 0, seq);
  s.rows.push_back(json::Value::object(
      {{"k", "vendor"}, {"npc", 11}, {"item", 1}, {"price", price}, {"seen_by", "Alice-Realm"}}));
  return s;
}

// Parts joined on one slot whose rows differ: the joined row is delivered,
// and then the addon is told so, through `synced` and its Sync.lua.
TEST(Run, JoinedPartsWithDifferentRowsAreToldDelivered) {
  struct Joined {
    const char* name;
    std::vector<Source> sources;
    size_t posts;
    const char* synced;
  };
  // The same trophy twice: here with a zone, below in `facts` without one. The joined row can
  // equal at most one of the two, so a comparison of each part's own row with what was sent would
  // leave the install waiting for good.
  Source trophies{.install = A,
                  .rows = {j(R"({"k":"trophy_pending","kills":2,"name":"Beast","npc":7001,)"
                             R"("zone":"Vale"})")},
                  .client = client_facts(),
                  .source = "quillory",
                  .discovery = true};
  Source facts = collector(A, 1, 0, 7);
  facts.rows.push_back(j(R"({"k":"trophy_pending","kills":2,"name":"Beast","npc":7001})"));
  const std::vector<Joined> table = {
      // Two account folders with one install id, each played on: the
      // smaller number is told, which both copies may trim up to.
      {"diverged copies of one install id", {priced(9, 5), priced(7, 6)}, 1, "7"},
      {"a trophy whose table entry has a zone its fact lacks", {trophies, facts}, 2, "7"},
      {"an older entry of the same client whose row changed", {priced(7, 5), priced(7, 6)}, 1, "7"},
  };
  for (const Joined& c : table) {
    SCOPED_TRACE(c.name);
    RunSetup t;
    with_game(t);
    t.sources = c.sources;
    EXPECT_EQ(t.go(), Outcome::ByState);
    EXPECT_EQ(t.count(Route::Batch), c.posts);
    EXPECT_EQ(synced_of(t, A), c.synced);
    // Doubled braces are literal ones in fmt, so the text searched for reads sent = {
    // ["aaaaaaaaaaaaaaaa"] = 7 }.
    EXPECT_NE(testing_support::read_file(sync_file(t))
                  .find(fmt::format(R"(sent = {{ ["{}"] = {} }})", A, c.synced)),
              std::string::npos);
    // And the next run finds nothing to send and keeps telling it.
    t.state = t.after;
    EXPECT_EQ(t.go(), Outcome::ByState);
    EXPECT_EQ(t.count(Route::Batch), c.posts);
    EXPECT_EQ(synced_of(t, A), c.synced);
  }
}

TEST(Run, AnUnreadableStateFileStopsTheRunBeforeAnything) {
  RunSetup t;
  with_game(t);
  t.sources = {collector(A, 3)};
  // Rows, an import and a game folder are all in place, so a run that went on regardless would
  // have something to send or to write.
  t.imports = {{A, kills::Kills{}}};
  t.imports[A].add_id(1, 1, std::nullopt);
  // JSON cut off after a colon. It must be left as it stands: a fresh state written over it would
  // lose the record of what was sent.
  testing_support::write_file(t.archive / sightings::STATE_FILE, "{\"secret\":");
  const sightings::delivery::Run run{.archive = t.archive,
                                     .game = t.game,
                                     .owner = std::string(kOwner),
                                     .relay = t.svc.relay,
                                     .sources = t.sources,
                                     .imports = t.imports,
                                     .now = t.now,
                                     .guard = [] { return true; }};
  EXPECT_EQ(sightings::delivery::run_guarded(run), Outcome::Retry);
  EXPECT_TRUE(t.svc.fake.requests().empty());
  EXPECT_EQ(testing_support::read_file(t.archive / sightings::STATE_FILE), "{\"secret\":");
  EXPECT_FALSE(fs::exists(sync_file(t)));
}

// Every save of a run holds at most one pending batch: each is built only
// after the one before was answered.
void one_batch_at_a_time(const RunSetup& t) {
  // Adds up the batches over all accounts and slots in each saved state, not only those of the
  // slot at work. A run without saves passes trivially, so the callers also count the posts.
  for (const State& s : t.saves) {
    size_t batches = 0;
    for (const auto& [key, record] : s.delivery) {
      for (const auto& [slot, list] : record.pending) batches += list.size();
    }
    EXPECT_LE(batches, 1u);
  }
}

TEST(Run, TwentyFiveThousandRowsGoInThirteenBatches) {
  RunSetup t;
  t.sources = {collector(A, 25'000)};
  t.on_stands();
  EXPECT_EQ(t.go(), Outcome::ByState);
  const auto posted = t.posted();
  // 25,000 rows at 2,000 a batch make twelve full batches and one of 1,000. The count is asserted
  // first because the lines below index up to 12.
  ASSERT_EQ(posted.size(), 13u);
  for (size_t i = 0; i < 12; ++i) EXPECT_EQ(posted[i]["facts"].size(), 2'000u);
  EXPECT_EQ(posted[12]["facts"].size(), 1'000u);
  EXPECT_EQ(t.after.sent.at(t.slot(t.sources[0])).size(), 25'000u);
  one_batch_at_a_time(t);
}

TEST(Run, TheRowBudgetEndsARunAfterFortyThousandRows) {
  RunSetup t;
  t.sources = {collector(A, 15'000), collector(B, 15'000), collector(C, 15'000)};
  t.on_stands();
  EXPECT_EQ(t.go(), Outcome::Pending);
  EXPECT_EQ(t.record_after().status, "pending");
  const auto posted = t.posted();
  // 40,000 rows at 2,000 a batch are 20 posts. A and B get seven turns and C six, so 14,000,
  // 14,000 and 12,000 rows go out. No slot runs dry, each batch is full, and 5,000 rows are left
  // for a later run.
  ASSERT_EQ(posted.size(), 20u);
  // The slots take turns.
  for (size_t i = 0; i < posted.size(); ++i)
    EXPECT_EQ(posted[i]["install"], json::Value((std::vector<std::string>{A, B, C})[i % 3]));
  // The word "pending" is about rows still due. No built batch is left over, since the budget ends
  // the run between two batches.
  EXPECT_TRUE(t.record_after().pending.empty());
  one_batch_at_a_time(t);
}

TEST(Run, SlotsTakeTurnsAfterTheLastAnswered) {
  RunSetup t;
  const Source d1 = collector(A, 0, 3);
  const Source d2 = collector(B, 0, 300);
  const Source r1 = collector(C, 3);
  t.sources = {d1, d2, r1};
  t.on_stands();
  // As if an earlier run had ended on D1, so the discoveries begin with the slot after it.
  t.record().last_discovery = t.slot(d1, true);
  EXPECT_EQ(t.go(), Outcome::ByState);
  std::vector<std::string> order;
  for (const auto& body : t.posted()) order.emplace_back(body["install"].as_string().value_or(""));
  // D2, D1, R1, then D2 again for its second batch.
  EXPECT_EQ(order, (std::vector<std::string>{B, A, C, B}));
  // Each kind of slot keeps its own marker. D2 had the last discovery answer with its second
  // batch, and the regular answer in between did not disturb that.
  EXPECT_EQ(t.record_after().last_discovery, t.slot(d2, true));
  EXPECT_EQ(t.record_after().last_regular, t.slot(r1));
}

}  // namespace

// Member details in batches against the roster service: batch sizes,
// repeats, pending slugs, giving up, the stop byte and every kind of
// answer.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive.h"
#include "fakes/maker.h"
#include "forever/codec.h"
#include "forever/forever.h"
#include "json/json.h"
#include "support/net_client.h"
#include "support/temp_dir.h"

namespace {

using fakes::FakeMaker;
using forever::Failure;
using forever::Region;
using forever::Stop;
using json::Value;
using Reply = FakeMaker::Reply;
using Roster = FakeMaker::Roster;
using Seen = FakeMaker::Seen;
using State = Stop::State;
using Pairs = std::vector<std::pair<std::string, forever::MemberResponse>>;

using testing_support::test_client;

// Distinct slugs that pass the pattern: "maaa-x", "maab-x", ...
std::vector<std::string> slugs(size_t n, size_t from = 0) {
  std::vector<std::string> out;
  for (size_t i = from; i < from + n; ++i) {
    // The index is written as three base-26 digits in letters, as a number in the slug would fail
    // the pattern: 27 gives "mabb-x" and 250 gives "majq-x". The names repeat after 26 * 26 * 26 =
    // 17,576. Starting from a std::string makes each + append a letter instead of adding up
    // characters.
    out.push_back(std::string("m") + char('a' + i / 676 % 26) + char('a' + i / 26 % 26) +
                  char('a' + i % 26) + "-x");
  }
  return out;
}

std::vector<std::string> texts(const Value& list) {
  std::vector<std::string> out;
  // The list has to hold texts only, since the result of `as_string` is dereferenced without a
  // check.
  for (const Value& v : list.as_array()) out.emplace_back(*v.as_string());
  return out;
}

std::vector<std::string> slugs_of(const Pairs& pairs) {
  std::vector<std::string> out;
  for (const auto& [slug, record] : pairs) out.push_back(slug);
  return out;
}

std::string members_of(const std::vector<std::string>& list) {
  // Gives the text of a `members` object, slug to complete record, to be spliced into a scripted
  // answer; `list_of` does the same for the arrays under `pending`.
  std::vector<std::pair<std::string, Value>> members;
  for (const auto& s : list) members.emplace_back(s, FakeMaker::member_record(s));
  return json::to_string(Value::object(std::move(members)));
}

std::string list_of(const std::vector<std::string>& list) {
  std::vector<Value> values(list.begin(), list.end());
  return json::to_string(Value::array(std::move(values)));
}

// Everything of the batch pending.
Reply all_pending(const Seen& s) {
  // Built from the request itself, so it fits whichever batch is sent; a fixed body would name the
  // wrong slugs as soon as the batch changed.
  return {.body = json::to_string(Value::object({{"pending", s.json["characters"]}}))};
}

// Each test gets a service, a relay and a stop byte of its own. `maker` has to be declared before
// `relay`, whose site is taken from the running service when the members are initialized in that
// order.
struct Members : testing::Test {
  FakeMaker maker;
  forever::Relay relay{.site = maker.url(), .token = "tok", .client = test_client()};
  Stop stop;
  std::string log;

  Pairs run(std::vector<std::string> list, bool fresh = false, Region region = Region::Us) {
    testing::internal::CaptureStderr();
    // The fixture's `stop` is shared by all runs of a test, so a run that raises it keeps the
    // later ones from sending. `log` on the other hand holds only the latest run. Tests that call
    // `forever::members` directly capture stderr themselves, because only one capture can be open
    // at a time.
    Pairs got = forever::members(relay, region, std::move(list), stop, fresh);
    log = testing::internal::GetCapturedStderr();
    return got;
  }
  // The service keeps its log for the whole test, so requests add up over several runs; a count
  // that stays the same shows that a later run sent nothing.
  std::vector<Seen> requests() { return maker.roster_requests(Roster::Members); }
  std::vector<std::vector<std::string>> batches() {
    std::vector<std::vector<std::string>> out;
    for (const Seen& s : requests()) out.push_back(texts(s.json["characters"]));
    return out;
  }
};

TEST_F(Members, BatchesOfAHundredInOrder) {
  // With nothing scripted the service answers every slug with a record, so 250 slugs need no
  // repeats and go as 100, 100 and 50.
  const auto all = slugs(250);
  const Pairs got = run(all);
  EXPECT_EQ(slugs_of(got), all);
  EXPECT_EQ(got[0].second, *forever::decode_member(FakeMaker::member_record(all[0])));
  const auto sent = batches();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], slugs(100));
  EXPECT_EQ(sent[1], slugs(100, 100));
  EXPECT_EQ(sent[2], slugs(50, 200));
  for (const Seen& s : requests()) {
    EXPECT_EQ(s.authorization, "Bearer tok");
    // Member requests carry the token but not the program's version, unlike those made with
    // `relay.request`, as the service's own test at the end shows.
    EXPECT_FALSE(s.version_sent);
    EXPECT_EQ(s.content_type, "application/json");
    EXPECT_TRUE(s.query.empty());
  }
  // Keys in byte order, no `fresh`.
  EXPECT_EQ(requests()[2].body,
            R"({"characters":)" + list_of(slugs(50, 200)) + R"(,"region":"us"})");
  EXPECT_EQ(log, "");
  EXPECT_EQ(stop.load(), State::Go);
}

TEST_F(Members, OnlyForeverSlugsEachOnce) {
  // A slug keeps the place of its first appearance, and repeats go silently. "Ana-Bell" is refused
  // with a log line rather than lower-cased into a match, and "x1-y" fails for its digit.
  const Pairs got =
      run({"ana-bell", "Ana-Bell", "ana-bell", "bo-lind", "x1-y", "ana-bell"}, false, Region::Eu);
  EXPECT_EQ(slugs_of(got), (std::vector<std::string>{"ana-bell", "bo-lind"}));
  ASSERT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].body, R"({"characters":["ana-bell","bo-lind"],"region":"eu"})");
  EXPECT_EQ(log,
            "forever member eu/Ana-Bell: not a Forever slug\n"
            "forever member eu/x1-y: not a Forever slug\n");

  // With no usable slug left there is no request, not even one with an empty list: the count stays
  // at the 1 of the first run.
  EXPECT_TRUE(run({}).empty());
  EXPECT_TRUE(run({"A-b", "a"}).empty());
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(log,
            "forever member us/A-b: not a Forever slug\n"
            "forever member us/a: not a Forever slug\n");
}

TEST_F(Members, FreshAsksForEverySlugSent) {
  const auto all = slugs(150);
  // The first answer leaves five pending: they go again, also fresh.
  maker.script(Roster::Members, {.body = R"({"pending":)" + list_of(slugs(5)) + R"(,"members":)" +
                                         members_of(slugs(95, 5)) + "}"});
  run(all, true);
  // The first request takes 100 slugs; the second takes the 5 left pending and the remaining 50.
  // In both, `fresh` has to name exactly the slugs of that batch, not of the whole queue.
  const auto sent = requests();
  ASSERT_EQ(sent.size(), 2u);
  for (const Seen& s : sent) EXPECT_EQ(s.json["fresh"], s.json["characters"]);
  EXPECT_EQ(texts(sent[1].json["characters"]).front(), "maaa-x");
}

TEST_F(Members, PendingSlugsLeadTheNextRequest) {
  const auto all = slugs(150);
  std::vector<std::string> pending;
  // Every tenth slug of the first batch is pending, 10 in all, and the other 90 are resolved. The
  // second request is therefore those 10 followed by the 50 not yet sent, 60 slugs in their
  // original order.
  for (size_t i = 0; i < 100; i += 10) pending.push_back(all[i]);
  std::vector<std::string> resolved;
  for (size_t i = 0; i < 100; ++i) {
    if (i % 10 != 0) resolved.push_back(all[i]);
  }
  // Also a slug that was not sent, and one named twice: neither counts.
  maker.script(Roster::Members,
               {.body = R"({"pending":)" + list_of(pending) + R"(,"failed":["zz-top"],"members":)" +
                        members_of(resolved) + R"(,"extra":1})"});
  const Pairs got = run(all);
  const auto sent = batches();
  ASSERT_EQ(sent.size(), 2u);
  std::vector<std::string> second = pending;
  second.insert(second.end(), all.begin() + 100, all.end());
  EXPECT_EQ(sent[1], second);
  EXPECT_EQ(got.size(), 150u);
  // The "zz-top" under `failed` was not asked for. Had it been counted, the line about failed
  // slugs would stand here.
  EXPECT_EQ(log, "");
}

TEST_F(Members, ThreeRequestsWithoutProgressEndTheCall) {
  maker.otherwise(Roster::Members, all_pending);
  // Pending slugs return to the front, so the same hundred fill all three requests and the last
  // three slugs get no turn. They still count as left over, which is why the log says 103. Without
  // the limit a service that keeps answering "pending" would hold the call forever.
  EXPECT_TRUE(run(slugs(103)).empty());
  const auto sent = batches();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0], slugs(100));
  EXPECT_EQ(sent[1], slugs(100));
  EXPECT_EQ(sent[2], slugs(100));
  EXPECT_EQ(
      log, "forever members us: 103 left for the next refresh after 3 requests without progress\n");
  EXPECT_EQ(stop.load(), State::Go);
}

TEST_F(Members, ProgressInBetweenStartsTheCountAgain) {
  const auto all = slugs(3);
  const std::string pending = R"({"pending":)" + list_of(all) + "}";
  // Two fruitless answers bring the count to 2, the third resolves one slug and sets it back to 0,
  // and three more fruitless ones end the call: 2 + 1 + 3 = 6 requests, with two slugs left.
  maker.script(Roster::Members, {.body = pending});
  maker.script(Roster::Members, {.body = pending});
  // One resolved: progress.
  maker.script(Roster::Members, {.body = R"({"pending":)" + list_of({all[1], all[2]}) +
                                         R"(,"members":)" + members_of({all[0]}) + "}"});
  maker.otherwise(Roster::Members, all_pending);
  const Pairs got = run(all);
  EXPECT_EQ(slugs_of(got), std::vector<std::string>{all[0]});
  EXPECT_EQ(requests().size(), 6u);
  EXPECT_EQ(log,
            "forever members us: 2 left for the next refresh after 3 requests without progress\n");
}

TEST_F(Members, AnAnswerWithoutTheKeysCountsAsProgress) {
  // Neither answer names a pending slug, so the batch is taken as dealt with and does not go
  // again. That lets the 101st slug have its turn, and no record and no log line comes of either
  // answer.
  maker.script(Roster::Members, {.body = "[1,2]"});
  maker.script(Roster::Members, {.body = R"({"something":"else"})"});
  EXPECT_TRUE(run(slugs(101)).empty());
  EXPECT_EQ(batches(), (std::vector<std::vector<std::string>>{slugs(100), slugs(1, 100)}));
  EXPECT_EQ(log, "");
}

TEST_F(Members, AStopByteSendsNothing) {
  for (const State s : {State::Wait, State::SignedOut}) {
    // A stop byte already raised when the call starts ends it before the first request, without a
    // log line, and is left at the state it had.
    Stop stopped(s);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(forever::members(relay, Region::Us, slugs(3), stopped, false).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(stopped.load(), s);
  }
  EXPECT_TRUE(requests().empty());
}

TEST_F(Members, APausedAnswerKeepsItsMembersAndAsksToWait) {
  const auto all = slugs(150);
  // Of the first hundred, 98 are pending and the last two come with records. Those two are
  // returned, but neither the pending slugs nor the 50 still queued are asked for, since the pause
  // raises the stop byte to Wait.
  maker.script(Roster::Members, {.body = R"({"paused":true,"pending":)" + list_of(slugs(98)) +
                                         R"(,"members":)" + members_of(slugs(2, 98)) + "}"});
  const Pairs got = run(all);
  EXPECT_EQ(slugs_of(got), slugs(2, 98));
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(stop.load(), State::Wait);
  EXPECT_EQ(log, "");

  // Only the literal true pauses.
  Stop fresh_stop;
  maker.script(Roster::Members, {.body = R"({"paused":"true"})"});
  forever::members(relay, Region::Us, slugs(1), fresh_stop, false);
  EXPECT_EQ(fresh_stop.load(), State::Go);
}

TEST_F(Members, StatusesAndTheStopByte) {
  struct Case {
    std::string name;
    Reply reply;
    State after;
    std::string log;
  };
  // Only 401 and 429 raise the stop byte, and they log nothing; 404 is silent too. Other statuses,
  // 201 among them, give one line with the batch size, the status and the error code. A missing
  // code, or one that is no text, leaves the space after the status. The unfinished JSON is 11
  // characters long, hence column 11.
  const Case cases[] = {
      {"401 signs out", {.status = 401}, State::SignedOut, ""},
      {"429 waits", {.status = 429, .body = R"({"error":{"code":"slow"}})"}, State::Wait, ""},
      {"404 ends silently", {.status = 404}, State::Go, ""},
      {"500 with a code",
       {.status = 500, .body = R"({"error":{"code":"busy","message":"x"}})"},
       State::Go,
       "forever members us (3): 500 busy\n"},
      {"500 without a body", {.status = 500}, State::Go, "forever members us (3): 500 \n"},
      {"503 whose code is no text",
       {.status = 503, .body = R"({"error":{"code":5}})"},
       State::Go,
       "forever members us (3): 503 \n"},
      {"201 is no answer",
       {.status = 201, .body = "{}"},
       State::Go,
       "forever members us (3): 201 \n"},
      {"200 and no JSON",
       {.body = R"({"members":)"},
       State::Go,
       "forever members us (3): EOF while parsing a value at line 1 column 11\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A service and a stop byte per case keep the request count at 1 and stop a raised byte from
    // silencing the next case.
    FakeMaker service;
    service.script(Roster::Members, c.reply);
    relay.site = service.url();
    Stop s;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(forever::members(relay, Region::Us, slugs(3), s, false).empty());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    EXPECT_EQ(s.load(), c.after);
    EXPECT_EQ(service.roster_requests(Roster::Members).size(), 1u);
  }

  // A failure ends the call: the rest of the queue is not sent.
  relay.site = maker.url();
  maker.script(Roster::Members, {.status = 404});
  EXPECT_TRUE(run(slugs(250)).empty());
  EXPECT_EQ(requests().size(), 1u);
}

TEST(Stop, OnlyRises) {
  const Failure signed_out{.kind = Failure::Kind::SignedOut};
  const Failure too_many{.kind = Failure::Kind::TooMany};
  // The states rank Go, Wait, SignedOut, and `note` moves only upwards. A TooMany that comes after
  // a SignedOut must not lower the byte, or requests would look worth sending again once the wait
  // is over.
  Stop s;
  s.note(too_many);
  EXPECT_EQ(s.load(), Stop::State::Wait);
  s.note(signed_out);
  EXPECT_EQ(s.load(), Stop::State::SignedOut);
  s.note(too_many);
  EXPECT_EQ(s.load(), Stop::State::SignedOut);
  testing::internal::CaptureStderr();
  // A failure of this kind is logged behind "forever " and a Missing one is not; neither moves the
  // byte.
  s.note(Failure::other("members eu (2): timed out"));
  s.note(Failure{.kind = Failure::Kind::Missing});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "forever members eu (2): timed out\n");
  EXPECT_EQ(s.load(), Stop::State::SignedOut);
}

TEST(Failure, DebugText) {
  EXPECT_EQ(Failure{.kind = Failure::Kind::SignedOut}.debug(), "SignedOut");
  EXPECT_EQ(Failure{.kind = Failure::Kind::TooMany}.debug(), "TooMany");
  EXPECT_EQ(Failure{.kind = Failure::Kind::Missing}.debug(), "Missing");
  EXPECT_EQ(Failure::other("characters: 500").debug(), R"(Other("characters: 500"))");
  // Quotes, backslashes and line breaks are escaped, so the text of a failure stays on one line
  // whatever the service put in it.
  EXPECT_EQ(Failure::other("a \"b\" \\ c\nd").debug(), R"(Other("a \"b\" \\ c\nd"))");
}

TEST_F(Members, MemberEntriesOfEveryKind) {
  const auto all = slugs(5);
  // The record of the fourth slug is complete and carries an `error` key as well. It is kept: an
  // error beside a whole record does not cost the record.
  const std::string complete_with_error = [&] {
    std::vector<std::pair<std::string, Value>> members;
    const Value record = FakeMaker::member_record(all[3]);
    for (const json::Member& m : record.as_object()) {
      members.emplace_back(std::string(m.key()), m.value());
    }
    members.emplace_back("error", "stale");
    return json::to_string(Value::object(std::move(members)));
  }();
  // One answer covers each kind of entry: the fifth slug under `failed`, a "not_found", an unknown
  // error, an array in place of a record, a complete record, and "zz-top", which nobody asked for
  // and which is passed over.
  maker.script(Roster::Members,
               {.body = R"({"failed":[")" + all[4] +
                        R"("],"members":{)"
                        R"(")" +
                        all[0] +
                        R"(":{"error":"not_found"},)"
                        R"(")" +
                        all[1] +
                        R"(":{"error":"gone"},)"
                        R"(")" +
                        all[2] +
                        R"(":[],)"
                        R"(")" +
                        all[3] + R"(":)" + complete_with_error +
                        R"(,)"
                        R"("zz-top":)" +
                        json::to_string(FakeMaker::member_record("zz-top")) + "}}"});
  const Pairs got = run(all);
  EXPECT_EQ(slugs_of(got), std::vector<std::string>{all[3]});
  EXPECT_EQ(requests().size(), 1u);
  // The unknown error is decoded like a record and so fails on the missing `fetchedAt`;
  // "not_found" gets no line of its own. Four slugs end without a record, yet the last line counts
  // three. None is asked for again within this call.
  EXPECT_EQ(log, "forever member " + all[1] + ": fetchedAt: missing\n" + "forever member " +
                     all[2] + ": record: expected an object, found an array\n" +
                     "forever members us: 3 failed, trying again next refresh\n");
}

TEST_F(Members, AnAnswerDeeperThanAFileMayBeIsRefused) {
  // A record whose answer is `levels` deep: the answer's object and its
  // `members` hold the record, whose specializations hold nested arrays.
  auto answer = [](const std::string& slug, size_t levels) {
    // The answer's object, `members` and the record take three levels, so 127 leaves 124 arrays
    // and 128 leaves 125. `levels` has to be above 3, or `specializations` would have no value.
    const size_t arrays = levels - 3;
    return R"({"members":{")" + slug + R"(":{"fetchedAt":1,"character":{"slug":")" + slug +
           R"(","name":"A","level":60},"professions":[],"equipment":[],"specializations":)" +
           std::string(arrays, '[') + std::string(arrays, ']') + "}}}";
  };
  // The scripted answers are used up in order, one per request: the first run gets 127 levels, the
  // run near the end of the test gets 128.
  maker.script(Roster::Members, {.body = answer("ana-bell", 127)});
  maker.script(Roster::Members, {.body = answer("bo-lind", 128)});

  const Pairs kept = run({"ana-bell"});
  ASSERT_EQ(slugs_of(kept), std::vector<std::string>{"ana-bell"});
  // Whatever is taken from the service can be kept and read back, on its
  // own and inside a guild file.
  testing_support::TempDir dir;
  const auto detail = dir / "character.json";
  ASSERT_TRUE(forever::write(detail, kept[0].second));
  EXPECT_EQ(forever::read_character_file(detail), kept[0].second);
  // Inside the answer the record itself is 125 levels deep, two less than the whole, which leaves
  // room for two enclosing levels in a file before 127 is passed.
  forever::GuildFile guild{.guild = {.name = "W", .slug = "w"}};
  guild.details.emplace("ana-bell", kept[0].second);
  ASSERT_TRUE(forever::write(dir / "guild.json", guild));
  EXPECT_EQ(forever::read_guild_file(dir / "guild.json"), guild);

  EXPECT_TRUE(run({"bo-lind"}).empty());
  // The whole answer is refused as unreadable, not just the deep record, and the slug is not tried
  // again. Only the start of the message is compared, which leaves the column open.
  EXPECT_TRUE(log.starts_with("forever members us (1): nesting deeper than 127 levels at line 1 "))
      << log;
  EXPECT_EQ(stop.load(), State::Go);
}

TEST_F(Members, ARequestThatCannotBeSent) {
  // Nothing is expected to listen on port 1 of the local machine, so the connection fails. The
  // wording of that error depends on the system; the test holds only the prefix and that there is
  // a single line.
  relay.site = "http://127.0.0.1:1";
  EXPECT_TRUE(run(slugs(2)).empty());
  EXPECT_TRUE(log.starts_with("forever members us (2): ")) << log;
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  EXPECT_EQ(stop.load(), State::Go);
}

// The roster service itself: scripted replies with their headers, then
// the default; what the log keeps of each request.
TEST(RosterService, ScriptsThenDefaultsAndLogsWhatCame) {
  FakeMaker maker;
  const forever::Relay relay{.site = maker.url(), .token = "tok", .client = test_client()};
  // Each scripted reply serves one request, in order, so three equal requests get 429, then 200,
  // then the 404 for a kind without a default. All three are logged.
  maker.script(Roster::Guild, {.status = 429, .body = "{}", .headers = {{"Retry-After", "7"}}});
  maker.script(Roster::Guild, {.body = "plain", .headers = {{"Content-Type", "text/plain"}}});

  const net::Request guild =
      relay.request("GET", "/api/app/forever/guild?region=us&slug=night%20w%C3%A4tch");
  const auto first = relay.client->send(guild);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 429);
  EXPECT_EQ(first->header("Retry-After"), "7");
  const auto second = relay.client->send(guild);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, "plain");
  EXPECT_EQ(second->header("Content-Type"), "text/plain");
  EXPECT_EQ(relay.client->send(guild)->status, 404);  // no default for guilds

  const auto seen = maker.roster_requests(Roster::Guild);
  ASSERT_EQ(seen.size(), 3u);
  // The query is logged decoded: night%20w%C3%A4tch is sent and "night wätch" is kept, so tests
  // can compare plain text.
  EXPECT_EQ(seen[0].query,
            (std::map<std::string, std::string>{{"region", "us"}, {"slug", "night wätch"}}));
  EXPECT_TRUE(seen[0].version_sent);
  EXPECT_EQ(seen[0].authorization, "Bearer tok");

  // A gzip body is logged inflated; the default answers every slug.
  net::Request post = relay.bearer_request("POST", "/api/app/forever/members");
  post.header("Content-Type", "application/json").header("Content-Encoding", "gzip");
  // The body is compressed by hand to match the header set above. The log keeps the plain text but
  // still names the encoding, so a test can check both what was sent and how.
  post.body = *archive::gzip(R"({"characters":["ana-bell"],"region":"us"})");
  const auto answered = relay.client->send(post);
  ASSERT_TRUE(answered);
  EXPECT_EQ(*json::parse(answered->body),
            Value::object({{"members",
                            Value::object({{"ana-bell", FakeMaker::member_record("ana-bell")}})}}));
  const auto members = maker.roster_requests(Roster::Members);
  ASSERT_EQ(members.size(), 1u);
  EXPECT_FALSE(members[0].version_sent);
  EXPECT_EQ(members[0].content_encoding, "gzip");
  EXPECT_EQ(members[0].body, R"({"characters":["ana-bell"],"region":"us"})");
  EXPECT_EQ(members[0].json["region"], Value("us"));
  // Requests are logged by kind, so traffic for guilds and members does not show up under
  // characters.
  EXPECT_TRUE(maker.roster_requests(Roster::Characters).empty());
}

}  // namespace

// The uploads against the maker's service: one upload request (query,
// headers, body, statuses, size limits), the uploads switch, and whole
// passes through the headless shell with the sign-out and the wait line.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "account/account.h"
#include "archive/archive.h"
#include "crypto/crypto.h"
#include "fakes/maker.h"
#include "forever/forever.h"
#include "json/json.h"
#include "shell/harness.h"
#include "support/net_client.h"
#include "support/temp_dir.h"
#include "uploads/parts.h"
#include "uploads/pass.h"
#include "uploads/uploads.h"

namespace {

namespace fs = std::filesystem;
using fakes::FakeMaker;
using json::Value;
using Reply = FakeMaker::Reply;
using Roster = FakeMaker::Roster;
using Seen = FakeMaker::Seen;
using testing_support::read_file;
using testing_support::write_file;
using uploads::End;
using uploads::Outcome;

using testing_support::test_client;

// Member order matters here: relay's initialiser calls maker.url(), so maker must be built first.
// relay stays changeable, and two tests point its site at another address to see a connection
// fail. log holds the stderr text of the latest send() alone.
struct Service : testing::Test {
  FakeMaker maker;
  forever::Relay relay{.site = maker.url(), .token = "tok", .client = test_client()};
  std::string log;

  // Account and day are fixed, so a logged line starts with "uploads 2024-03-01 " and the part.
  // log is overwritten on each call: a test with several sends must check it before the next one.
  Outcome send(std::string_view part, std::string_view body, std::string_view digest = "d") {
    testing::internal::CaptureStderr();
    const Outcome o = uploads::send(
        relay,
        {.account = "acc", .day = "2024-03-01", .part = part, .digest = digest, .body = body});
    log = testing::internal::GetCapturedStderr();
    return o;
  }
  std::vector<Seen> uploads_seen() { return maker.roster_requests(Roster::Uploads); }
};

TEST_F(Service, TheUploadRequest) {
  const Value value = *json::parse(R"({"name":"Ana Bell","bags":[1,2.5,"x"]})");
  // The digest is taken over the canonical text, before compression. The body has to be this same
  // text, or the comparison with the inflated request further down would not hold.
  const std::string body = uploads::canonical(value);
  const std::string digest = uploads::digest(body);
  EXPECT_EQ(send("characters/Ana Bell/é", body, digest), Outcome::Sent);
  EXPECT_EQ(log, "");
  const auto seen = uploads_seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // Compared as raw text to pin the order of the parameters and their encoding: a slash becomes
  // %2F, a space becomes +, and é becomes its two UTF-8 bytes, %C3%A9.
  EXPECT_EQ(seen[0].target,
            "/api/app/uploads/"
            "addon?wowAccount=acc&day=2024-03-01&part=characters%2FAna+Bell%2F%C3%A9&digest=" +
                digest);
  // The same part after the fake has decoded the query, so encoding and decoding give back the
  // original text.
  EXPECT_EQ(seen[0].query.at("part"), "characters/Ana Bell/é");
  EXPECT_EQ(seen[0].authorization, "Bearer tok");
  EXPECT_TRUE(seen[0].version_sent);
  EXPECT_EQ(seen[0].content_type, "application/gzip");
  const auto inflated = archive::gunzip(seen[0].body);
  ASSERT_TRUE(inflated);
  EXPECT_EQ(*inflated, body);
  // Ties the digest to the inflated text. A digest of the gzip bytes would fail here, and it would
  // also change with the compressor's output while the content stayed the same.
  EXPECT_EQ(crypto::sha256_hex(*inflated), seen[0].query.at("digest"));
}

TEST_F(Service, Statuses) {
  struct Case {
    int status;
    Outcome outcome;
    std::string log;
  };
  // Only 200 counts as sent; 201 is a failure although it is a 2xx status. 400 and 413 concern
  // this one part and are logged with their status. 401, 403 and 429 are silent at this level,
  // because the whole pass decides what they mean: it signs out, stops, or writes the wait line.
  const Case cases[] = {
      {200, Outcome::Sent, ""},
      {400, Outcome::Refused, "uploads 2024-03-01 p: 400\n"},
      {413, Outcome::Refused, "uploads 2024-03-01 p: 413\n"},
      {401, Outcome::SignedOut, ""},
      {403, Outcome::Forbidden, ""},
      {429, Outcome::Wait, ""},
      {500, Outcome::Failed, "uploads 2024-03-01 p: 500\n"},
      {201, Outcome::Failed, "uploads 2024-03-01 p: 201\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    // The reply carries a body on purpose: the expected lines hold the status alone, so text from
    // the service must not reach the log.
    maker.script(Roster::Uploads, {.status = c.status, .body = "not read"});
    EXPECT_EQ(send("p", "1"), c.outcome);
    EXPECT_EQ(log, c.log);
  }
  // Nothing is expected to listen on this local port, so the request fails without any status. The
  // error text can differ between systems, hence only the start of the line is compared.
  relay.site = "http://127.0.0.1:9";
  EXPECT_EQ(send("p", "1"), Outcome::Failed);
  EXPECT_TRUE(log.starts_with("uploads 2024-03-01 p: ")) << log;
}

TEST_F(Service, TooLargeIsRefusedWithoutARequest) {
  // A JSON text at the limit and one byte over; compressible, so only the
  // text's length decides.
  const std::string at_limit = "\"" + std::string(uploads::MAX_TEXT_BYTES - 2, 'a') + "\"";
  // Two quotes and MAX_TEXT_BYTES - 2 letters make exactly the limit, 25,000,000 bytes, which
  // still goes. The added space keeps the JSON valid and makes 25,000,001, the number in the
  // logged line.
  EXPECT_EQ(send("p", at_limit), Outcome::Sent);
  EXPECT_EQ(send("p", at_limit + " "), Outcome::Refused);
  EXPECT_EQ(log, "uploads 2024-03-01 p: 25000001 bytes, too large\n");

  // Random text does not compress below the limit of its gzip form.
  std::mt19937 rng(7);
  std::string noise = "\"";
  const std::string alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789!#$%&'()*+,-./"
      ":;<=>?@[]^_`{|}~";
  // The alphabet leaves out the quote and the backslash, so the text stays one valid JSON string
  // without escapes. Its 92 symbols carry about 6.5 bits each, so 5.5 million of them need roughly
  // 4.5 million bytes however they are packed, while the plain text stays far below the 25,000,000
  // limit. The fixed seed gives the same text on every run.
  for (int i = 0; i < 5'500'000; ++i) noise += alphabet[rng() % alphabet.size()];
  noise += "\"";
  const size_t compressed = archive::gzip(noise)->size();
  // Checks the premise first: if the noise did compress below the limit, the refusal expected next
  // would have no cause and the failure would be misleading.
  ASSERT_GT(compressed, uploads::MAX_GZIP_BYTES);
  EXPECT_EQ(send("p", noise), Outcome::Refused);
  EXPECT_EQ(log, fmt::format("uploads 2024-03-01 p: {} bytes compressed, too large\n", compressed));
  EXPECT_EQ(uploads_seen().size(), 1u);  // only the one at the limit went
}

TEST_F(Service, TheSwitch) {
  struct Case {
    std::string name;
    Reply reply;
    std::expected<bool, End> on;
    std::string log;
  };
  // With status 200, only the JSON boolean true turns uploads on; every other body reads as off,
  // without an error or a log line. In the nesting row the object and its 127 arrays make 128
  // levels, and the answer is off even though enabled is true in it. Other statuses are errors
  // rather than "off": 401 ends as signed out in silence, 500 as failed with a line.
  const Case cases[] = {
      {"on", {.body = R"({"enabled":true})"}, true, ""},
      {"off", {.body = R"({"enabled":false})"}, false, ""},
      {"a text is not true", {.body = R"({"enabled":"true"})"}, false, ""},
      {"missing", {.body = "{}"}, false, ""},
      {"not JSON", {.body = "<html>"}, false, ""},
      {"nested too deep",
       {.body = R"({"enabled":true,"x":)" + std::string(127, '[') + std::string(127, ']') + "}"},
       false,
       ""},
      {"refused", {.status = 401}, std::unexpected(End::SignedOut), ""},
      {"500", {.status = 500}, std::unexpected(End::Failed), "uploads switch: 500\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    maker.script(Roster::UploadsSwitch, c.reply);
    testing::internal::CaptureStderr();
    EXPECT_EQ(uploads::enabled(relay), c.on);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
  }
  // Goes over the requests of every case above, so the refused and failed ones are held to the
  // same method and headers.
  for (const Seen& s : maker.roster_requests(Roster::UploadsSwitch)) {
    EXPECT_EQ(s.method, "GET");
    EXPECT_TRUE(s.version_sent);
    EXPECT_EQ(s.authorization, "Bearer tok");
  }
  relay.site = "http://127.0.0.1:9";
  testing::internal::CaptureStderr();
  EXPECT_EQ(uploads::enabled(relay), std::unexpected(End::Failed));
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("uploads switch: "));
}

// ---- whole passes ----

struct Keep : testing::Test {
  FakeMaker maker;
  std::shared_ptr<account::Account> acct;
  // acct is declared before the harness because the callback assigns to it; in the other order its
  // own initialisation could come after that assignment. It also outlives the harness, which is
  // destroyed first.
  shell_test::Harness h{shell_test::quiet([this](shell::Registry& r) {
                          acct = account::install(r, {.client = test_client()});
                        }),
                        false};
  // Read through a callback during the pass, not copied into it, so a test can change the
  // manifest's switch between two runs.
  addons::Features features{.archive_uploads = true};
  std::string log;

  // The site address goes into the environment before start(), so whatever start() sets up already
  // finds the fake maker there.
  void SetUp() override {
    h.env["QUILLORY_SITE_URL"] = maker.url();
    h.start();
  }
  // A second call replaces the stored token. HowAPassEnds relies on that and calls it from inside
  // the fake's answer, in the middle of a pass.
  void sign_in(std::string token = "tok") {
    ASSERT_TRUE((*acct).save({.token = std::move(token),
                              .email = "ada@example.com",
                              .battletag = "Ada#1",
                              .saved_at = 1,
                              .site = maker.url()}));
  }
  fs::path archive() const { return h.data() / "archive"; }
  // Writes one archived day for the account folder ACC. The file name gives the day, and db
  // becomes the value under "talvonDB", whose keys are later split into parts.
  void put(std::string_view day, std::string_view db) {
    write_file(archive() / "addon" / "ACC" / (std::string(day) + ".json.gz"),
               *archive::gzip(R"({"talvonDB":)" + std::string(db) + "}"));
  }
  // Runs one pass to its end. Events are cleared first, so later counts cover this pass only; log
  // is likewise replaced.
  void run() {
    h.hl->clear_events();
    testing::internal::CaptureStderr();
    uploads::keep_uploads(h.handles(), *acct, {.features = [this] { return features; }});
    log = testing::internal::GetCapturedStderr();
  }
  // Counts the switch requests too, so zero means that the service was not contacted in any way.
  size_t requests() {
    return maker.roster_requests(Roster::UploadsSwitch).size() +
           maker.roster_requests(Roster::Uploads).size();
  }
};

// Takes the two conditions one at a time: first signed out with the feature on, then signed in
// with the feature off. Neither pass may even ask for the service's switch.
TEST_F(Keep, NothingWithoutASignInOrTheManifestsSwitch) {
  put("2024-03-01", R"({"a":1})");
  run();
  EXPECT_EQ(requests(), 0u);
  sign_in();
  features.archive_uploads = false;
  run();
  EXPECT_EQ(requests(), 0u);
  EXPECT_EQ(log, "");
}

TEST_F(Keep, TheServicesSwitchOff) {
  sign_in();
  put("2024-03-01", R"({"a":1})");
  maker.script(Roster::UploadsSwitch, {.body = R"({"enabled":false})"});
  run();
  EXPECT_EQ(maker.roster_requests(Roster::UploadsSwitch).size(), 1u);
  EXPECT_EQ(maker.roster_requests(Roster::Uploads).size(), 0u);
  // No state file means the day is not marked as done, so turning the switch off loses nothing.
  EXPECT_FALSE(fs::exists(archive() / "upload-state.json"));
}

TEST_F(Keep, APass) {
  sign_in();
  // Gives two parts: "a" as a top-level key, and "characters/x y" because characters are split one
  // by one. The battleTag is there to show that it is taken out before sending.
  put("2024-03-01", R"({"a":1,"characters":{"x y":{"identity":{"battleTag":"A#1"}}}})");
  maker.otherwise(Roster::UploadsSwitch, Reply{.body = R"({"enabled":true})"});
  run();
  const auto seen = maker.roster_requests(Roster::Uploads);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].query.at("part"), "a");
  EXPECT_EQ(seen[1].query.at("part"), "characters/x y");
  EXPECT_EQ(*archive::gunzip(seen[1].body), R"({"identity":{}})");
  // The query carries the id made from the folder name, not the name ACC itself.
  EXPECT_EQ(seen[1].query.at("wowAccount"), uploads::account_id("ACC"));
  const auto state = read_file(archive() / "upload-state.json");
  // The recorded digests are those of the texts sent, so the character's is computed after the
  // battleTag was removed. "through" is the last day the pass has dealt with.
  EXPECT_EQ(state, R"({"accounts":{")" + uploads::account_id("ACC") +
                       R"(":{"through":"2024-03-01","parts":{"a":{"day":"2024-03-01","digest":")" +
                       crypto::sha256_hex("1") +
                       R"("},"characters/x y":{"day":"2024-03-01","digest":")" +
                       crypto::sha256_hex(R"({"identity":{}})") + R"("}}}}})");
  // Owner read and write only, mode 0600.
  EXPECT_EQ(fs::status(archive() / "upload-state.json").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(log, "");
  run();
  // The fake's list keeps growing across runs, so a total still at 2 means the second pass sent
  // nothing.
  EXPECT_EQ(maker.roster_requests(Roster::Uploads).size(), 2u);
}

TEST_F(Keep, HowAPassEnds) {
  struct Case {
    std::string name;
    Reply switch_reply;
    Reply upload_reply;
    bool newer_token;  // signed in again while the answer was on its way
    std::string log;
    bool signed_in;
    size_t recorded;  // parts in the state file
  };
  const Reply on{.body = R"({"enabled":true})"};
  const std::string wait = "uploads: quillory.example asked to wait, trying again next time\n";
  // A 413 refuses one part only: the pass goes on to b and records both, so they are not offered
  // again. 403, 429 and 500 stop at the first part and record nothing, leaving it for a later
  // pass. A 401 signs out only if the refused token is still the stored one; when a newer sign-in
  // has replaced it, that sign-in stays.
  const Case cases[] = {
      {"413 goes on",
       on,
       {.status = 413},
       false,
       "uploads 2024-03-01 a: 413\nuploads 2024-03-01 b: 413\n",
       true,
       2},
      {"403 stops silently", on, {.status = 403}, false, "", true, 0},
      {"429 waits", on, {.status = 429}, false, wait, true, 0},
      {"500 fails", on, {.status = 500}, false, "uploads 2024-03-01 a: 500\n", true, 0},
      {"401 on an upload", on, {.status = 401}, false, "", false, 0},
      {"401 on an upload, stale token", on, {.status = 401}, true, "", true, 0},
      {"401 on the switch", {.status = 401}, {}, false, "", false, 0},
      {"401 on the switch, stale token", {.status = 401}, {}, true, "", true, 0},
      {"the switch fails", {.status = 503}, {}, false, "uploads switch: 503\n", true, 0},
  };
  put("2024-03-01", R"({"a":1,"b":2})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sign_in();
    // Without this the two parts recorded by the 413 case would count as done, and later cases
    // would make no upload request.
    fs::remove(archive() / "upload-state.json");
    // True for cases that end at the switch request. The newer token must arrive during the
    // request that is answered with 401, so this picks which of the two handlers signs in again.
    const bool on_switch = c.switch_reply.status != 200;
    maker.otherwise(Roster::UploadsSwitch, [&](const Seen&) {
      if (on_switch && c.newer_token) sign_in("newer");
      return c.switch_reply;
    });
    maker.otherwise(Roster::Uploads, [&](const Seen&) {
      // Runs while the request made with the old token is still waiting, so the 401 that follows
      // is about a token no longer stored.
      if (c.newer_token) sign_in("newer");
      return c.upload_reply;
    });
    run();
    EXPECT_EQ(log, c.log);
    EXPECT_EQ((*acct).status().signed_in, c.signed_in);
    // A sign-out must be announced exactly once, and a pass that keeps the sign-in must announce
    // nothing.
    EXPECT_EQ(h.hl->events_named("signin-changed").size(), c.signed_in ? 0u : 1u);
    EXPECT_EQ(uploads::read_state(archive()).accounts[uploads::account_id("ACC")].parts.size(),
              c.recorded);
  }
}

}  // namespace

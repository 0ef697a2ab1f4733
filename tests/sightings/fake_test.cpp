// The fake sightings service itself: its ledger, its lost answers, its held
// answers and the protocol it holds the client to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_support.h"
#include "sightings/delivery/batch.h"
#include "sightings/delivery/send.h"
#include "sightings/due.h"
#include "support/deadline.h"

namespace {

using namespace sightings_test;
using sightings::delivery::AnswerKind;
using sightings::delivery::Batch;

// Builds the batch that most tests here post: two vendor rows that differ only in item, so a test
// can refuse one of them by its item and still see the other accepted. A failure throws, because
// gtest's ASSERT macros work only in functions that return void.
Batch two_rows() {
  const std::vector<json::Value> rows = {j(R"({"k":"vendor","npc":1,"item":1})"),
                                         j(R"({"k":"vendor","npc":1,"item":2})")};
  auto b = sightings::delivery::new_batch(
      {.install = "I", .client = j(R"({"build":"1"})"), .source = "quillory"},
      sightings::due(rows, nullptr), 1);
  if (!b) throw std::runtime_error(b.error().text);
  return *b;
}

// Reads the id that the ledger files a batch under. The string is dereferenced unchecked, so the
// body must hold a text batchId.
std::string id_of(const Batch& b) {
  return std::string(*b.body["batchId"].as_string());
}

TEST(FakeService, ARepeatedBatchIsAppliedOnce) {
  Service s;
  // With item 2 refused, the receipt covers one accepted row and one refused row, and the ledger
  // should end up with item 1 alone.
  s.fake.refuse([](const json::Value& fact) { return fact["item"] == json::Value(2); });
  const Batch batch = two_rows();
  const auto first = sightings::delivery::send(s.relay, batch, kQuick);
  // The same Batch object goes out twice, so both posts carry one batchId. That id is what makes
  // the second post a duplicate.
  const auto again = sightings::delivery::send(s.relay, batch, kQuick);
  EXPECT_EQ(first.kind, AnswerKind::Accepted);
  EXPECT_EQ(again, first) << "the same receipt";
  EXPECT_EQ(s.fake.batches(), std::vector<std::string>{id_of(batch)});
  EXPECT_EQ(s.fake.duplicates(), 1u);
  const auto accepted = s.fake.accepted(id_of(batch));
  ASSERT_EQ(accepted.size(), 1u);
  EXPECT_EQ(accepted[0].first, "I");
  EXPECT_EQ(accepted[0].second, j(R"({"k":"vendor","npc":1,"item":1})"));
  EXPECT_EQ(s.fake.accepted().size(), 1u);
}

TEST(FakeService, ALostAnswerFailsTheClientWhileTheLedgerHoldsTheBatch) {
  Service s;
  // The script covers a single answer: the second send below goes to the same service and is
  // accepted.
  s.fake.script(Route::Batch, {.lost = true});
  const Batch batch = two_rows();
  EXPECT_EQ(sightings::delivery::send(s.relay, batch, kImpatient).kind, AnswerKind::Failure);
  // The client saw a failure although the batch was applied. It cannot tell a lost answer from a
  // lost request, so posting again under the same id has to be harmless.
  EXPECT_EQ(s.fake.batches(), std::vector<std::string>{id_of(batch)});
  EXPECT_EQ(s.fake.accepted(id_of(batch)).size(), 2u);
  // Posted again, the batch gets its receipt and is not applied twice.
  EXPECT_EQ(sightings::delivery::send(s.relay, batch, kQuick).kind, AnswerKind::Accepted);
  EXPECT_EQ(s.fake.duplicates(), 1u);
  EXPECT_EQ(s.fake.accepted().size(), 2u);
}

TEST(FakeService, AHeldAnswerWaitsForRelease) {
  Service s;
  s.fake.script(Route::Flags, {.hold = true});
  const forever::Relay relay = s.relay;
  // The policy must be launch::async: a deferred task would make wait_for below return deferred
  // instead of timeout. The task holds its own copy of the relay.
  auto asking = std::async(std::launch::async,
                           [relay] { return sightings::delivery::enabled(relay, kQuick); });
  ASSERT_TRUE(s.fake.held());
  EXPECT_EQ(asking.wait_for(100ms), std::future_status::timeout);
  s.fake.release();
  ASSERT_EQ(asking.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(std::get<sightings::delivery::Mode>(asking.get()), sightings::delivery::Mode::On);
  EXPECT_TRUE(s.fake.wait_requests(Route::Flags, 1, 1s));
}

TEST(FakeService, HoldsTheClientToTheProtocol) {
  Service s;
  const auto client = test_client();
  // Built by hand instead of through the relay, so it has neither the bearer token nor the version
  // header: the first two problems listed below.
  net::Request bare{.method = "GET", .url = s.fake.site() + "/api/app/sightings"};
  ASSERT_TRUE(client->send(bare));
  // The relay adds the token and the version header, so the uncompressed body is the one thing
  // wrong here.
  net::Request plain = s.relay.request("POST", "/api/app/sightings");
  plain.header("Content-Type", "application/json");
  plain.body = R"({"batchId":"x","facts":[]})";
  const auto answer = client->send(plain);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  net::Request broken = s.relay.request("POST", "/api/app/collection");
  broken.header("Content-Type", "application/json").header("Content-Encoding", "gzip");
  // Labelled gzip but plain text. It shows up as a count in the last problem, after the feed
  // problems, although it was sent before them.
  broken.body = "{}";
  ASSERT_TRUE(client->send(broken));
  // Feeds are read without credentials, so the headers that the relay adds are themselves the two
  // problems here.
  net::Request feed = s.relay.request("GET", "/api/app/collector-policy");
  ASSERT_TRUE(client->send(feed));
  EXPECT_EQ(s.fake.take_problems(),
            (std::vector<std::string>{
                "GET /api/app/sightings: no bearer token",
                "GET /api/app/sightings: no version header",
                "POST /api/app/sightings: Content-Encoding is not gzip",
                "GET /api/app/collector-policy: a feed request with a bearer token",
                "GET /api/app/collector-policy: a feed request with the version header",
                "1 gzip bodies that do not inflate",
            }));
  EXPECT_TRUE(s.fake.batches().empty());
  // What the collector's feeds and the cabinet upload get by default.
  EXPECT_EQ(s.relay.collector_feed("policy.json", "/api/app/collector-policy"),
            json::Value::empty_object());
  s.fake.policy(j(R"({"uploadHours":12})"));
  EXPECT_EQ(s.relay.collector_feed("policy.json", "/api/app/collector-policy"),
            j(R"({"uploadHours":12})"));
}

}  // namespace

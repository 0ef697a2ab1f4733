// Sending a batch to the fake service: the request, the size limits, the
// receipt and its checks, every kind of answer, and what each does to the
// state.
#include "sightings/delivery/send.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "config/config.h"
#include "service_support.h"
#include "sightings/delivery/batch.h"
#include "sightings/delivery/slot.h"
#include "sightings/due.h"

namespace {

using namespace sightings_test;
using sightings::DueRow;
using sightings::Source;
using sightings::State;
using sightings::delivery::Answer;
using sightings::delivery::AnswerKind;
using sightings::delivery::Batch;

// The one source behind the batches of this file. Its install and client facts are the ones that
// appear in Applying::kSlot, and its character is the one named in the rows' seen_by.
Source vendor_source() {
  return {.install = "0123456789abcdef",
          .characters = {j(R"({"key":"Alice","name":"Alice"})")},
          .client = j(R"({"build":"11508","locale":"enUS","ruleset":"classic"})"),
          .source = "quillory"};
}

// Rows that differ only in their item, numbered upwards from `from`. Their keys read
// vendor|1|item, so vendor_rows(2, 10) gives items 10 and 11 and shares no key with
// vendor_rows(5).
std::vector<json::Value> vendor_rows(size_t n, size_t from = 1) {
  std::vector<json::Value> rows;
  for (size_t i = from; i < from + n; ++i)
    rows.push_back(json::Value::object(
        {{"k", "vendor"}, {"npc", 1}, {"item", static_cast<int64_t>(i)}, {"seen_by", "Alice"}}));
  return rows;
}

// Builds a batch of all the given rows, since none of them is passed as sent before. It throws on
// failure because gtest's ASSERT macros work only in functions that return void.
Batch batch_of(const std::vector<json::Value>& rows, uint64_t now = 100) {
  const auto due = sightings::due(rows, nullptr);
  auto b = sightings::delivery::new_batch(vendor_source(), due, now);
  if (!b) throw std::runtime_error(b.error().text);
  return std::move(*b);
}

// A missing or non-text id becomes an empty string.
std::string id_of(const Batch& b) {
  return std::string(b.body["batchId"].as_string().value_or(""));
}

// Only the form of the answer is judged here: member types, missing or doubled members, and text
// after the value. Whether the numbers fit a batch is the matter of the next test, so indexes out
// of order are still readable.
TEST(Receipt, ReadStrictly) {
  struct Row {
    const char* name;
    const char* body;
    bool readable;
  };
  const std::vector<Row> table = {
      {"object", R"({"batchId":"b","accepted":3,"rejected":2,"rejectedIndexes":[2,0]})", true},
      {"other members ignored",
       R"({"batchId":"b","accepted":3,"rejected":0,"rejectedIndexes":[],"note":"x"})", true},
      {"white space around",
       " \n{\"batchId\":\"b\",\"accepted\":0,\"rejected\":0,"
       "\"rejectedIndexes\":[]}\t ",
       true},
      {"array", R"(["b",3,2,[2,0]])", true},
      {"a member twice",
       R"({"batchId":"b","accepted":3,"accepted":3,"rejected":0,"rejectedIndexes":[]})", false},
      {"a member missing", R"({"batchId":"b","accepted":3,"rejected":0})", false},
      {"negative count", R"({"batchId":"b","accepted":-1,"rejected":0,"rejectedIndexes":[]})",
       false},
      {"float count", R"({"batchId":"b","accepted":3.0,"rejected":0,"rejectedIndexes":[]})", false},
      {"count as text", R"({"batchId":"b","accepted":"3","rejected":0,"rejectedIndexes":[]})",
       false},
      {"float index", R"({"batchId":"b","accepted":2,"rejected":1,"rejectedIndexes":[1.0]})",
       false},
      {"negative index", R"({"batchId":"b","accepted":2,"rejected":1,"rejectedIndexes":[-1]})",
       false},
      {"indexes not an array",
       R"({"batchId":"b","accepted":2,"rejected":1,"rejectedIndexes":{"0":1}})", false},
      {"batch id a number", R"({"batchId":5,"accepted":0,"rejected":0,"rejectedIndexes":[]})",
       false},
      {"trailing garbage", R"({"batchId":"b","accepted":0,"rejected":0,"rejectedIndexes":[]}x)",
       false},
      {"two values", R"({"batchId":"b","accepted":0,"rejected":0,"rejectedIndexes":[]}{})", false},
      {"array of three", R"(["b",3,[]])", false},
      {"array of five", R"(["b",3,0,[],1])", false},
      {"array out of order", R"([3,"b",0,[]])", false},
      {"a text", R"("b")", false},
      {"no JSON", "accepted", false},
      {"empty", "", false},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sightings::delivery::read_receipt(row.body).has_value(), row.readable);
  }
  // Both forms must give equal receipts. In the object the order of the members does not matter,
  // while the array has a fixed one: batch id, accepted, rejected, indexes.
  EXPECT_EQ(*sightings::delivery::read_receipt(R"(["b",3,2,[2,0]])"),
            *sightings::delivery::read_receipt(
                R"({"rejectedIndexes":[2,0],"rejected":2,"accepted":3,"batchId":"b"})"));
}

TEST(Receipt, MustAnswerTheBatch) {
  const Batch batch = batch_of(vendor_rows(5));
  const std::string id = id_of(batch);
  struct Row {
    const char* name;
    sightings::delivery::Receipt receipt;
    std::optional<std::vector<size_t>> refused;
  };
  // For a batch of n = 5 rows the id must match, accepted and rejected must add up to 5, rejected
  // must equal the number of indexes, and the indexes must be distinct and below 5. So 4 and 1
  // with index 5 fails though the counts fit. A receipt that passes gives its positions in
  // ascending order: {2, 0} comes back as {0, 2}.
  const std::vector<Row> table = {
      {"two refused", {id, 3, 2, {2, 0}}, std::vector<size_t>{0, 2}},
      {"none refused", {id, 5, 0, {}}, std::vector<size_t>{}},
      {"all refused", {id, 0, 5, {4, 3, 2, 1, 0}}, std::vector<size_t>{0, 1, 2, 3, 4}},
      {"another batch id", {std::string(32, id[0] == 'a' ? 'b' : 'a'), 5, 0, {}}, std::nullopt},
      {"an index twice", {id, 3, 2, {1, 1}}, std::nullopt},
      {"an index equal to n", {id, 4, 1, {5}}, std::nullopt},
      {"rejected is not the index count", {id, 3, 2, {1}}, std::nullopt},
      {"counts short of n", {id, 2, 2, {0, 1}}, std::nullopt},
      {"counts over n", {id, 4, 2, {0, 1}}, std::nullopt},
      {"rejected over n", {id, 0, 6, {0, 1, 2, 3, 4, 4}}, std::nullopt},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    const auto got = sightings::delivery::check_receipt(row.receipt, batch);
    // Whether there is a result is compared first, and the positions only if both sides have them,
    // so that no empty value is dereferenced.
    EXPECT_EQ(got.has_value(), row.refused.has_value());
    if (got && row.refused) {
      EXPECT_EQ(*got, *row.refused);
    }
  }
}

TEST(Send, PostsTheGzipBodyWithTheHeaders) {
  Service s;
  const Batch batch = batch_of(vendor_rows(3));
  const Answer answer = sightings::delivery::send(s.relay, batch, kQuick);
  EXPECT_EQ(answer, (Answer{.kind = AnswerKind::Accepted, .refused = {}}));

  const auto seen = s.fake.requests(Route::Batch);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/api/app/sightings");
  EXPECT_EQ(seen[0].query, "");
  EXPECT_EQ(seen[0].authorization, "Bearer tok");
  EXPECT_EQ(seen[0].version, config::VERSION);
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(seen[0].content_encoding, "gzip");
  // The fake keeps the body unpacked: the header says gzip, yet the text equals the compact JSON
  // of the batch.
  EXPECT_EQ(seen[0].body, json::to_string(batch.body));
  EXPECT_EQ(s.fake.accepted(id_of(batch)).size(), 3u);
}

TEST(Send, EveryKindOfAnswer) {
  struct Row {
    const char* name;
    Reply reply;
    AnswerKind kind;
  };
  // Of the 2xx answers only 200 counts. For 400 and 403 the error code decides: an unknown or
  // unreadable code makes a 400 a plain failure, which keeps the batch, but a 403 a pause of the
  // service. Codes next to the special ones, such as 412, 414, 428 and 430, make sure that these
  // are matched exactly and not as a range.
  const std::vector<Row> table = {
      {"200 with the automatic receipt", {}, AnswerKind::Accepted},
      {"201", {.status = 201}, AnswerKind::Failure},
      {"204", {.status = 204, .body = ""}, AnswerKind::Failure},
      {"200 with an unreadable receipt", {.body = R"({"batchId":"x"})"}, AnswerKind::Failure},
      {"200 with no JSON", {.body = "ok"}, AnswerKind::Failure},
      {"200 over the cap",
       {.body = std::string(sightings::delivery::ANSWER_CAP + 1, ' ')},
       AnswerKind::Failure},
      {"400 invalid_request",
       {.status = 400, .body = R"({"error":{"code":"invalid_request"}})"},
       AnswerKind::RefuseAll},
      {"400 another code",
       {.status = 400, .body = R"({"error":{"code":"too_old"}})"},
       AnswerKind::Failure},
      {"400 code not a text",
       {.status = 400, .body = R"({"error":{"code":["invalid_request"]}})"},
       AnswerKind::Failure},
      {"400 no JSON", {.status = 400, .body = "invalid_request"}, AnswerKind::Failure},
      {"401", {.status = 401, .body = ""}, AnswerKind::SignedOut},
      {"402", {.status = 402, .body = ""}, AnswerKind::Failure},
      {"403 update_required",
       {.status = 403, .body = R"({"error":{"code":"update_required"}})"},
       AnswerKind::Update},
      {"403 another code",
       {.status = 403, .body = R"({"error":{"code":"paused"}})"},
       AnswerKind::ServicePaused},
      {"403 no JSON", {.status = 403, .body = "update_required"}, AnswerKind::ServicePaused},
      {"404", {.status = 404, .body = ""}, AnswerKind::Failure},
      {"412", {.status = 412, .body = ""}, AnswerKind::Failure},
      {"413", {.status = 413, .body = ""}, AnswerKind::TooLarge},
      {"414", {.status = 414, .body = ""}, AnswerKind::Failure},
      {"428", {.status = 428, .body = ""}, AnswerKind::Failure},
      {"429", {.status = 429, .body = ""}, AnswerKind::SlowDown},
      {"430", {.status = 430, .body = ""}, AnswerKind::Failure},
      {"500", {.status = 500, .body = ""}, AnswerKind::Failure},
      {"503", {.status = 503, .body = ""}, AnswerKind::Failure},
  };
  Service s;
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    // One scripted reply for each send, so the replies stay in step with the rows only if a send
    // makes exactly one request.
    s.fake.script(Route::Batch, row.reply);
    EXPECT_EQ(sightings::delivery::send(s.relay, batch_of(vendor_rows(2)), kQuick).kind, row.kind);
  }
  // Holds that to account: no answer, not even a 5xx, makes send() try again by itself.
  EXPECT_EQ(s.fake.requests(Route::Batch).size(), table.size());
}

TEST(Send, TimeOutIsAFailure) {
  Service s;
  // The delay has to be longer than the time kImpatient allows, or the reply would arrive and be
  // accepted.
  s.fake.script(Route::Batch, {.delay = 2s});
  EXPECT_EQ(sightings::delivery::send(s.relay, batch_of(vendor_rows(2)), kImpatient).kind,
            AnswerKind::Failure);
}

// A batch of two rows whose compact JSON is exactly `size` bytes, padded in
// its first row's name with `pad` characters.
Batch batch_of_size(size_t size, const std::function<char(size_t)>& pad) {
  auto rows = vendor_rows(2);
  const Batch probe = batch_of(rows);
  // The size without any name. What is missing to the target, less the 10 bytes of the empty name
  // member, is the length of the name. For 1,000,000 bytes that is 1,000,000 - base - 10
  // characters.
  const size_t base = json::compact_size(probe.body);
  const std::string name_member = R"(,"name":"")";
  if (size < base + name_member.size()) throw std::runtime_error("too small a size");
  std::string name(size - base - name_member.size(), ' ');
  for (size_t i = 0; i < name.size(); ++i) name[i] = pad(i);
  // Replaces the first row by the same row with the name in it. Kind, npc and item stay, so its
  // key does too.
  rows[0] = json::Value::object(
      {{"k", "vendor"}, {"npc", 1}, {"item", 1}, {"name", name}, {"seen_by", "Alice"}});
  Batch batch = batch_of(rows);
  // The sum holds only if each padding character takes one byte in the JSON. A quote or a
  // backslash from `pad` would be escaped and end here.
  if (json::compact_size(batch.body) != size) throw std::runtime_error("size not met");
  return batch;
}

TEST(Send, SizeLimitsAreCheckedBeforeAnyRequest) {
  // A name of one repeated letter packs down to very little, so with it only the limit on the
  // plain JSON can matter.
  const auto same = [](size_t) { return 'x'; };
  // Letters no compressor can squeeze below 6 bits each.
  std::mt19937 random(7);
  // 64 characters, so each carries 6 bits, and none of them needs escaping in JSON. The generator
  // above has a fixed seed and gives the same letters on each run.
  const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const auto noise = [&](size_t) { return kAlphabet[random() % 64]; };

  Service s;
  const Batch at_limit = batch_of_size(sightings::delivery::MAX_BATCH_JSON, same);
  EXPECT_EQ(sightings::delivery::send(s.relay, at_limit, kQuick).kind, AnswerKind::Accepted);
  ASSERT_EQ(s.fake.requests(Route::Batch).size(), 1u);
  // The limit itself is still allowed: a body of exactly this size arrives whole, and one byte
  // more is refused below.
  EXPECT_EQ(s.fake.requests(Route::Batch)[0].body.size(), sightings::delivery::MAX_BATCH_JSON);

  const Batch over = batch_of_size(sightings::delivery::MAX_BATCH_JSON + 1, same);
  EXPECT_EQ(sightings::delivery::send(s.relay, over, kQuick).kind, AnswerKind::TooLarge);
  // At 6 bits a letter, the noise cannot be packed much below 750,000 bytes, so this one is about
  // the size after compression.
  const Batch incompressible = batch_of_size(1'000'000, noise);
  EXPECT_EQ(sightings::delivery::send(s.relay, incompressible, kQuick).kind, AnswerKind::TooLarge);
  EXPECT_EQ(s.fake.requests(Route::Batch).size(), 1u) << "nothing more was sent";

  // Too large is answered by halving, as a 413 is.
  State state;
  auto& record = state.delivery["g/o"];
  // The oversized batch has two rows, the smallest number that can still be halved.
  record.pending["slot"] = {over};
  uint64_t budget = 40'000;
  const sightings::delivery::Turn turn{.state = state,
                                       .record = record,
                                       .slot = "slot",
                                       .now = 500,
                                       .loop_start = std::chrono::steady_clock::now(),
                                       .row_budget = budget};
  // apply() takes an answer found without a request just as it takes one from the service: one
  // batch of two rows becomes two of one row each. No row was answered, so the budget stays whole.
  ASSERT_TRUE(sightings::delivery::apply(turn, over, {.kind = AnswerKind::TooLarge}));
  ASSERT_EQ(record.pending["slot"].size(), 2u);
  EXPECT_EQ(record.pending["slot"][0].size(), 1u);
  EXPECT_EQ(budget, 40'000u);
}

// A state with this account's record holding `batches` pending under the
// slot, and what is needed to apply answers to it.
struct Applying {
  static constexpr const char* kSlot = "g:quillory:0123456789abcdef:11508:enUS:classic";
  State state;
  // Refers into `state`, which therefore has to be declared before it. The tests read what apply()
  // did to the account either through this or through the state.
  sightings::delivery::Delivery& record = state.delivery["g/me"];
  uint64_t budget = 40'000;
  uint64_t now = 1'700'000'000;
  // Three seconds in the past, so that a test can see whether the time spent in the loop is added
  // to `now`.
  std::chrono::steady_clock::time_point loop_start = std::chrono::steady_clock::now() - 3s;

  // Made anew for each answer. The turn refers to the state, the record and the budget of this
  // object, so what apply() changes is read back here. `discovery` selects which pause and which
  // last-answered marker are touched.
  sightings::delivery::Turn turn(std::string_view slot = kSlot, bool discovery = false) {
    return {.state = state,
            .record = record,
            .slot = slot,
            .discovery = discovery,
            .now = now,
            .loop_start = loop_start,
            .row_budget = budget};
  }
};

// Follows one batch of items 1 to 5 through send() and apply(). Items 1 and 3 are refused and 2, 4
// and 5 accepted, while older refusals of items 2 and 4 stand, so each row must move to the right
// record and leave the wrong one.
TEST(Apply, AcceptedWithRefusedPositions) {
  Applying a;
  const Batch batch = batch_of(vendor_rows(5));
  const Batch behind = batch_of(vendor_rows(2, 10));
  a.record.pending[a.kSlot] = {batch, behind};
  // Rows 1 and 3 were refused in an earlier form; row 4 of another slot.
  a.record.rejected[a.kSlot] = {{"vendor|1|2", "old"}, {"vendor|1|4", "old"}};
  // Item 5 is accepted below, but under kSlot. A refusal of the same key under another slot must
  // survive that.
  a.record.rejected["other"] = {{"vendor|1|5", "old"}};

  Service s;
  // The service refuses by item, the answer names positions counted from zero: items 1 and 3 are
  // positions 0 and 2.
  s.fake.refuse([](const json::Value& fact) {
    return fact["item"] == json::Value(1) || fact["item"] == json::Value(3);
  });
  const Answer answer = sightings::delivery::send(s.relay, batch, kQuick);
  ASSERT_EQ(answer, (Answer{.kind = AnswerKind::Accepted, .refused = {0, 2}}));
  ASSERT_TRUE(sightings::delivery::apply(a.turn(), batch, answer));

  const json::Value& client = batch.body["client"];
  // The whole map is compared, so the old entries of items 2 and 4 must be gone, now that these
  // rows were accepted, and the two new refusals must be there with their current form.
  EXPECT_EQ(a.record.rejected[a.kSlot],
            (sightings::RowValues{
                {"vendor|1|1", sightings::delivery::refused_value(batch.fact(0), client)},
                {"vendor|1|3", sightings::delivery::refused_value(batch.fact(2), client)}}));
  EXPECT_EQ(a.record.rejected["other"].size(), 1u);
  // Each accepted row is recorded with the checkpoint the batch carried at its position, not with
  // a value worked out again after the answer.
  EXPECT_EQ(a.state.sent[a.kSlot],
            (sightings::Checkpoints{{"vendor|1|2", batch.checkpoints[1].value},
                                    {"vendor|1|4", batch.checkpoints[3].value},
                                    {"vendor|1|5", batch.checkpoints[4].value}}));
  EXPECT_EQ(a.record.last_regular, a.kSlot);
  EXPECT_EQ(a.record.last_discovery, "");
  // Now plus the whole seconds since the sending loop began.
  ASSERT_TRUE(a.record.last_accepted);
  EXPECT_GE(*a.record.last_accepted, a.now + 3);
  // The upper bound leaves room for a slow machine, and only rules out that something other than
  // seconds was added.
  EXPECT_LE(*a.record.last_accepted, a.now + 60);
  // The budget counts answered rows, so the two refused ones are taken off as well.
  EXPECT_EQ(a.budget, 40'000u - 5);
  // Only the answered batch leaves the list, and the one behind it moves to the front unchanged.
  EXPECT_EQ(a.record.pending[a.kSlot], std::vector<Batch>{behind});

  // The last batch of the slot: the slot leaves `pending`.
  s.fake.refuse(nullptr);
  const Answer last = sightings::delivery::send(s.relay, behind, kQuick);
  ASSERT_TRUE(sightings::delivery::apply(a.turn(), behind, last));
  // An empty list must not stay behind, because a slot is given turns as long as it is listed as
  // pending.
  EXPECT_FALSE(a.record.pending.contains(a.kSlot));
}

TEST(Apply, ReceiptInTheArrayForm) {
  Service s;
  s.fake.receipt_form(fakes::FakeSightings::Form::Array);
  // Item 2 is at position 1, which is what the array form has to deliver.
  s.fake.refuse([](const json::Value& fact) { return fact["item"] == json::Value(2); });
  const Batch batch = batch_of(vendor_rows(3));
  EXPECT_EQ(sightings::delivery::send(s.relay, batch, kQuick),
            (Answer{.kind = AnswerKind::Accepted, .refused = {1}}));
  ASSERT_EQ(s.fake.requests(Route::Batch).size(), 1u);
}

TEST(Apply, ABadReceiptAppliesNothing) {
  // Each text breaks one rule for a batch of five rows: a foreign id, an index twice, an index out
  // of range, counts that add up to 4, text after the value, and a member given twice.
  const std::vector<std::string> receipts = {
      R"({"batchId":"{id}x","accepted":5,"rejected":0,"rejectedIndexes":[]})",
      R"({"batchId":"{id}","accepted":3,"rejected":2,"rejectedIndexes":[1,1]})",
      R"({"batchId":"{id}","accepted":4,"rejected":1,"rejectedIndexes":[5]})",
      R"({"batchId":"{id}","accepted":4,"rejected":0,"rejectedIndexes":[]})",
      R"({"batchId":"{id}","accepted":5,"rejected":0,"rejectedIndexes":[]} x)",
      R"({"batchId":"{id}","batchId":"{id}","accepted":5,"rejected":0,"rejectedIndexes":[]})",
  };
  Service s;
  for (const std::string& receipt : receipts) {
    SCOPED_TRACE(receipt);
    Applying a;
    const Batch batch = batch_of(vendor_rows(5));
    a.record.pending[a.kSlot] = {batch};
    // Taken after the batch was put in, so the comparison below also proves that the batch is
    // still pending.
    const State before = a.state;
    std::string body = receipt;
    // Puts the real id in for each placeholder, as one of the texts has two. The loop ends because
    // an id never contains the placeholder itself.
    for (size_t at; (at = body.find("{id}")) != std::string::npos;)
      body.replace(at, 4, id_of(batch));
    s.fake.script(Route::Batch, {.body = body});
    const Answer answer = sightings::delivery::send(s.relay, batch, kQuick);
    EXPECT_EQ(answer.kind, AnswerKind::Failure);
    ASSERT_TRUE(sightings::delivery::apply(a.turn(), batch, answer));
    EXPECT_EQ(a.state, before) << "the batch stays pending, nothing recorded";
    EXPECT_EQ(a.budget, 40'000u);
  }
}

// Two ways to the same end. A 400 with this code refuses the whole batch, and a batch of one row
// that is too large cannot be halved further, so its row is refused instead of being sent over and
// over.
TEST(Apply, RefuseAllAndTheOneRowTooLarge) {
  struct Row {
    const char* name;
    size_t rows;
    Reply reply;
  };
  const std::vector<Row> table = {
      {"400 invalid_request",
       3,
       {.status = 400, .body = R"({"error":{"code":"invalid_request"}})"}},
      {"413 for one row", 1, {.status = 413, .body = ""}},
  };
  Service s;
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    Applying a;
    const Batch batch = batch_of(vendor_rows(row.rows));
    a.record.pending[a.kSlot] = {batch};
    s.fake.script(Route::Batch, row.reply);
    const Answer answer = sightings::delivery::send(s.relay, batch, kQuick);
    ASSERT_TRUE(sightings::delivery::apply(a.turn(), batch, answer));
    EXPECT_EQ(a.record.rejected[a.kSlot].size(), row.rows);
    for (size_t i = 0; i < row.rows; ++i) {
      // Checkpoints and facts of a batch run in parallel: position i means the same row in both.
      EXPECT_EQ(a.record.rejected[a.kSlot][batch.checkpoints[i].key],
                sightings::delivery::refused_value(batch.fact(i), batch.body["client"]));
    }
    // Refused rows are not sent rows, and a refusal does not count as something accepted. Yet the
    // batch was answered, so the slot gives up its turn and the rows come off the budget: 39,997
    // after three, 39,999 after one.
    EXPECT_FALSE(a.state.sent.contains(a.kSlot));
    EXPECT_FALSE(a.record.last_accepted);
    EXPECT_EQ(a.record.last_regular, a.kSlot);
    EXPECT_FALSE(a.record.pending.contains(a.kSlot));
    EXPECT_EQ(a.budget, 40'000u - row.rows);
  }
}

TEST(Apply, TooLargeHalvesInPlace) {
  Applying a;
  const Batch earlier = batch_of(vendor_rows(5));
  const Batch behind = batch_of(vendor_rows(1, 20));
  a.record.pending[a.kSlot] = {earlier, behind};
  Service s;
  s.fake.script(Route::Batch, {.status = 413, .body = ""});
  const Answer answer = sightings::delivery::send(s.relay, earlier, kQuick);
  ASSERT_EQ(answer.kind, AnswerKind::TooLarge);
  ASSERT_TRUE(sightings::delivery::apply(a.turn(), earlier, answer));
  const auto& list = a.record.pending[a.kSlot];
  ASSERT_EQ(list.size(), 3u);
  // Half of five is rounded down: the first part gets two rows, the second three, in their old
  // order.
  EXPECT_EQ(list[0].checkpoints,
            std::vector(earlier.checkpoints.begin(), earlier.checkpoints.begin() + 2));
  EXPECT_EQ(list[1].checkpoints,
            std::vector(earlier.checkpoints.begin() + 2, earlier.checkpoints.end()));
  // The halves count as new batches and take the time of the turn, not the 100 that batch_of gave
  // the original.
  EXPECT_EQ(list[0].created, a.now);
  EXPECT_EQ(list[1].created, a.now);
  // The halves take the place of the original, so what waited behind it still comes after them.
  EXPECT_EQ(list[2], behind);
  EXPECT_TRUE(a.record.rejected.empty());
  // Halving is not an answer to the rows: the slot is not marked as the last answered one, and the
  // budget is untouched.
  EXPECT_EQ(a.record.last_regular, "");
  EXPECT_EQ(a.budget, 40'000u);
}

TEST(Apply, SlowDownPausesTheSlotKindUntilMidnight) {
  constexpr uint64_t kDay = 86'400;
  constexpr uint64_t kMidnight = 19'675 * kDay;  // 2023-11-14 00:00:00 UTC
  struct Row {
    const char* name;
    uint64_t now;
    bool discovery;
    uint64_t until;
  };
  // The pause ends at the first midnight strictly after `now`. One second before midnight it lasts
  // one second, at midnight itself a whole day, and at 13:00 eleven hours.
  const std::vector<Row> table = {
      {"23:59:59", kMidnight - 1, false, kMidnight},
      {"00:00:00", kMidnight, false, kMidnight + kDay},
      {"13:00 for a discovery slot", kMidnight + 13 * 3600, true, kMidnight + kDay},
  };
  Service s;
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    Applying a;
    // Has to be set before turn() is called, which passes it on.
    a.now = row.now;
    const Batch batch = batch_of(vendor_rows(2));
    a.record.pending[a.kSlot] = {batch};
    s.fake.script(Route::Batch, {.status = 429, .body = ""});
    const Answer answer = sightings::delivery::send(s.relay, batch, kQuick);
    ASSERT_EQ(answer.kind, AnswerKind::SlowDown);
    ASSERT_TRUE(sightings::delivery::apply(a.turn(a.kSlot, row.discovery), batch, answer));
    EXPECT_EQ(row.discovery ? a.record.discovery_pause : a.record.regular_pause, row.until);
    // Only the pause of the slot's own kind is set. The other kind may go on sending in the same
    // run.
    EXPECT_EQ(row.discovery ? a.record.regular_pause : a.record.discovery_pause, 0u);
    EXPECT_EQ(a.record.pending[a.kSlot], std::vector<Batch>{batch}) << "the batch stays";
    EXPECT_EQ(a.budget, 40'000u);
  }
}

// These answers say nothing about the rows, so apply() leaves the state alone. The on and off
// times that a run stores after a 401 or 403 are therefore not set here but by the run itself.
TEST(Apply, AnswersThatChangeNothing) {
  for (const AnswerKind kind : {AnswerKind::Failure, AnswerKind::SignedOut, AnswerKind::Update,
                                AnswerKind::ServicePaused}) {
    SCOPED_TRACE(static_cast<int>(kind));
    Applying a;
    const Batch batch = batch_of(vendor_rows(2));
    a.record.pending[a.kSlot] = {batch};
    const State before = a.state;
    ASSERT_TRUE(sightings::delivery::apply(a.turn(), batch, {.kind = kind}));
    EXPECT_EQ(a.state, before);
    EXPECT_EQ(a.budget, 40'000u);
  }
}

// One regular slot worked as the delivery run works it: build a batch of at
// most 2,000 rows and the budget, post it, apply the answer, again. The loop
// itself never touches the budget: applying an answer is what shrinks it.
struct SlotRun {
  size_t batches = 0;
  uint64_t budget = 40'000;
};
SlotRun run_slot(Service& s, size_t rows) {
  Applying a;
  const auto all = sightings::due(vendor_rows(rows), nullptr);
  std::deque<DueRow> queue(all.begin(), all.end());
  SlotRun run;
  // Ends when either the rows or the budget run out. Since only apply() shrinks the budget, an
  // apply() that forgot to do so would show as too many batches.
  while (!queue.empty() && a.budget > 0) {
    // The smallest of the batch limit, the rows left and the budget left. With 25,000 rows the
    // thirteenth round takes the last 1,000.
    const size_t n = std::min<size_t>({2'000, queue.size(), a.budget});
    // Copied out before the erase, which would otherwise destroy the rows that the batch is built
    // from.
    const std::vector<DueRow> taken(queue.begin(), queue.begin() + static_cast<ptrdiff_t>(n));
    queue.erase(queue.begin(), queue.begin() + static_cast<ptrdiff_t>(n));
    auto batch = sightings::delivery::new_batch(vendor_source(), taken, a.now);
    if (!batch) throw std::runtime_error(batch.error().text);
    // Pending before it is sent, as in a real run, because apply() looks after the slot's list and
    // takes the answered batch out of it.
    a.record.pending[a.kSlot].push_back(*batch);
    const Answer answer = sightings::delivery::send(s.relay, *batch, kQuick);
    // Another answer would leave the rows neither sent nor back in the queue, and the counts would
    // mean nothing.
    if (answer.kind != AnswerKind::Accepted) throw std::runtime_error("not accepted");
    if (!sightings::delivery::apply(a.turn(), *batch, answer)) throw std::runtime_error("apply");
    ++run.batches;
  }
  run.budget = a.budget;
  return run;
}

TEST(RowBudget, ShrinksOnceForEveryAnsweredRow) {
  Service s;
  const SlotRun small = run_slot(s, 25'000);
  EXPECT_EQ(small.batches, 13u) << "12 of 2,000 rows and one of 1,000";
  // 40,000 less 25,000. If rows were taken off both on building and on answering, the budget would
  // run out after 20,000 rows.
  EXPECT_EQ(small.budget, 15'000u);
  EXPECT_EQ(s.fake.accepted().size(), 25'000u);

  // A service of its own, so that the facts accepted in the first run are not counted again.
  Service t;
  const SlotRun large = run_slot(t, 45'000);
  EXPECT_EQ(large.batches, 20u);
  // 20 batches of 2,000 use the budget up exactly, and the remaining 5,000 of the 45,000 rows are
  // never posted.
  EXPECT_EQ(large.budget, 0u);
  EXPECT_EQ(t.fake.accepted().size(), 40'000u);
}

}  // namespace

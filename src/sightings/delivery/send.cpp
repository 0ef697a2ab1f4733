/*
 * Carries one batch to the service and the service's answer back into the delivery state. send
 * compresses and posts the body and boils the reply down to an Answer; a 200 counts as accepted
 * once read_receipt and check_receipt have both passed it. apply then writes that Answer through
 * the references in Turn. send touches no state and apply makes no request, so the caller joins
 * them, and the batch must still be first in its slot's pending list when apply runs: the front
 * entry is dropped or replaced without being compared.
 */
#include "sightings/delivery/send.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>

#include "archive/archive.h"
#include "common/saturate.h"
#include "net/net.h"
#include "sightings/delivery/batch.h"
#include "sightings/delivery/slot.h"

namespace sightings::delivery {

namespace {

constexpr uint64_t kDay = 86'400;

// The sign is tested before the cast, or -1 would turn into a huge row count.
Checked<uint64_t> count(const json::Value& v, std::string_view name) {
  const auto n = v.as_int();
  if (!n || *n < 0) return Bad(fmt::format("receipt: {} is no whole number from 0", name));
  return static_cast<uint64_t>(*n);
}

// Both receipt forms end here and so meet the same type checks. Whether the numbers fit the batch
// is left to check_receipt.
Checked<Receipt> receipt_of(const json::Value& id, const json::Value& accepted,
                            const json::Value& rejected, const json::Value& indexes) {
  Receipt r;
  const auto text = id.as_string();
  if (!text) return Bad("receipt: batchId is no text");
  r.batch_id = std::string(*text);
  r.accepted = TRY(count(accepted, "accepted"));
  r.rejected = TRY(count(rejected, "rejected"));
  if (!indexes.is_array()) return Bad("receipt: rejectedIndexes is no array");
  r.rejected_indexes.reserve(indexes.size());
  for (const json::Value& i : indexes.as_array())
    r.rejected_indexes.push_back(TRY(count(i, "an index")));
  return r;
}

// The error code of a 400 or 403 body; none when the body is no JSON or has
// no such text.
std::optional<std::string> error_code(std::string_view body) {
  const auto v = json::parse(body);
  if (!v) return std::nullopt;
  const auto code = (*v)["error"]["code"].as_string();
  if (!code) return std::nullopt;
  return std::string(*code);
}

// RefuseAll carries no positions either: apply marks all rows from the batch's own size.
Answer kind(AnswerKind k) {
  return {.kind = k, .refused = {}};
}

// A 200 whose receipt is unreadable or belongs to another batch is a Failure, which leaves the
// batch pending to be posted again under the same id. A 400 without the expected code is a Failure
// too, so its rows are not marked as refused.
Answer answer_of(const net::Response& response, const Batch& batch) {
  switch (response.status) {
    case 200: {
      const auto receipt = read_receipt(response.body);
      if (!receipt) return kind(AnswerKind::Failure);
      auto refused = check_receipt(*receipt, batch);
      if (!refused) return kind(AnswerKind::Failure);
      return {.kind = AnswerKind::Accepted, .refused = std::move(*refused)};
    }
    case 400:
      return kind(error_code(response.body) == "invalid_request" ? AnswerKind::RefuseAll
                                                                 : AnswerKind::Failure);
    case 401:
      return kind(AnswerKind::SignedOut);
    case 403:
      return kind(error_code(response.body) == "update_required" ? AnswerKind::Update
                                                                 : AnswerKind::ServicePaused);
    case 413:
      return kind(AnswerKind::TooLarge);
    case 429:
      return kind(AnswerKind::SlowDown);
    default:
      return kind(AnswerKind::Failure);
  }
}

// The gzip body of the batch, or the answer it gets without being sent.
std::expected<std::string, AnswerKind> compressed(const Batch& batch) {
  // Measured before the text is built: a batch far too large never takes
  // that memory.
  if (json::compact_size(batch.body) > MAX_BATCH_JSON) return std::unexpected(AnswerKind::TooLarge);
  std::string text;
  try {
    text = json::to_string(batch.body);
  } catch (const std::exception&) {
    return std::unexpected(AnswerKind::Failure);
  }
  auto gz = archive::gzip(text);
  if (!gz) return std::unexpected(AnswerKind::Failure);
  // This limit can be tested only after compressing: 3 MiB of JSON passes the first check, yet a
  // 600 KiB stream is TooLarge, and apply halves the batch without a request having been made.
  if (gz->size() > MAX_BATCH_GZIP) return std::unexpected(AnswerKind::TooLarge);
  return std::move(*gz);
}

template <class V>
V& slot_entry(Keyed<V>& map, std::string_view slot) {
  return map.try_emplace(std::string(slot)).first->second;
}

// The slot goes together with its last batch, so no empty list stays behind in pending.
void drop_front(Delivery& record, std::string_view slot) {
  const auto it = record.pending.find(slot);
  if (it == record.pending.end()) return;
  if (!it->second.empty()) it->second.erase(it->second.begin());
  if (it->second.empty()) record.pending.erase(it);
}

// The rows of an answered batch: those at the refused positions into
// `rejected`, the rest into `sent`.
void answer_rows(const Turn& t, const Batch& batch, const std::vector<bool>& refused) {
  (t.discovery ? t.record.last_discovery : t.record.last_regular) = std::string(t.slot);
  // The run's `now` is fixed, so the time spent in the loop is added: now 1000 and 12 seconds
  // elapsed store 1012. The steady clock keeps a wall clock change out of the sum.
  const auto elapsed = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - t.loop_start);
  const uint64_t accepted_at =
      sat::add(t.now, static_cast<uint64_t>(std::max<int64_t>(0, elapsed.count())));
  const size_t n = batch.size();
  const json::Value& client = batch.body["client"];
  for (size_t i = 0; i < n; ++i) {
    const Checkpoint& c = batch.checkpoints[i];
    if (refused[i]) {
      slot_entry(t.record.rejected, t.slot)[c.key] = refused_value(batch.fact(i), client);
      continue;
    }
    // An accepted row also loses an earlier refusal under the same key. find is used here because
    // slot_entry would create an empty entry for a slot without refusals.
    slot_entry(t.state.sent, t.slot)[c.key] = c.value;
    if (const auto r = t.record.rejected.find(t.slot); r != t.record.rejected.end())
      r->second.erase(c.key);
    // Reached by accepted rows alone, so a batch refused as a whole leaves the last acceptance as
    // it was.
    t.record.last_accepted = accepted_at;
  }
  // Refused rows use up budget too. The test stops the unsigned value from wrapping: 500 left and
  // a batch of 2000 give 0.
  t.row_budget = t.row_budget > n ? t.row_budget - n : 0;
  // Must stay last: if `batch` refers to the front entry of this list, it is gone afterwards.
  drop_front(t.record, t.slot);
}

}  // namespace

Checked<Receipt> read_receipt(std::string_view body) {
  const auto v = json::parse(body, {.reject_duplicate_keys = true});
  if (!v) return Bad("receipt: " + v.error().text);
  // The positions stand for the names: ["b1", 3, 1, [2]] means batch b1, three rows accepted, one
  // rejected, at position 2.
  if (v->is_array()) {
    if (v->size() != 4) return Bad("receipt: an array of other than four values");
    return receipt_of((*v)[0], (*v)[1], (*v)[2], (*v)[3]);
  }
  if (!v->is_object()) return Bad("receipt: neither an object nor an array");
  for (const char* name : {"batchId", "accepted", "rejected", "rejectedIndexes"}) {
    if (v->find(name) == nullptr) return Bad(fmt::format("receipt: no {}", name));
  }
  return receipt_of((*v)["batchId"], (*v)["accepted"], (*v)["rejected"], (*v)["rejectedIndexes"]);
}

Checked<std::vector<size_t>> check_receipt(const Receipt& receipt, const Batch& batch) {
  const size_t n = batch.size();
  // A batch whose own id is no text compares unequal to any receipt and fails here as well.
  if (batch.body["batchId"].as_string() != receipt.batch_id)
    return Bad("receipt: another batch id");
  std::vector<size_t> refused;
  refused.reserve(receipt.rejected_indexes.size());
  for (const uint64_t i : receipt.rejected_indexes) {
    if (i >= n) return Bad(fmt::format("receipt: index {} of {} rows", i, n));
    refused.push_back(static_cast<size_t>(i));
  }
  // Sorting puts equal positions side by side, which adjacent_find needs, and gives the ascending
  // order promised to callers: 4, 1, 4 becomes 1, 4, 4 and fails.
  std::sort(refused.begin(), refused.end());
  if (std::adjacent_find(refused.begin(), refused.end()) != refused.end())
    return Bad("receipt: an index given twice");
  if (refused.size() != receipt.rejected) return Bad("receipt: rejected is not the index count");
  // `rejected` is compared with n first so that the subtraction cannot wrap, and subtracting
  // avoids a sum that a huge `accepted` could overflow. Of 10 rows with 3 rejected, exactly 7 must
  // be accepted.
  if (receipt.rejected > n || n - receipt.rejected != receipt.accepted)
    return Bad(fmt::format("receipt: counts that do not add up to {} rows", n));
  return refused;
}

Answer send(const forever::Relay& relay, const Batch& batch, const Options& options) {
  auto body = compressed(batch);
  if (!body) return kind(body.error());
  net::Request request = relay.request("POST", "/api/app/sightings");
  request.header("Content-Type", "application/json").header("Content-Encoding", "gzip");
  request.body = std::move(*body);
  request.timeout = options.timeout;
  request.body_cap = ANSWER_CAP;
  const net::Outcome got = relay.client->send(request);
  if (!got) return kind(AnswerKind::Failure);
  return answer_of(*got, batch);
}

Checked<void> apply(const Turn& t, const Batch& batch, const Answer& answer) {
  const size_t n = batch.size();
  switch (answer.kind) {
    case AnswerKind::Accepted: {
      std::vector<bool> refused(n, false);
      for (const size_t i : answer.refused) {
        // check_receipt has bounded these positions already; the test keeps an Answer built
        // elsewhere from writing past the vector.
        if (i < n) refused[i] = true;
      }
      answer_rows(t, batch, refused);
      return {};
    }
    case AnswerKind::RefuseAll:
      answer_rows(t, batch, std::vector<bool>(n, true));
      return {};
    case AnswerKind::TooLarge: {
      // One row cannot be halved: the service will never take it.
      if (n <= 1) {
        answer_rows(t, batch, std::vector<bool>(n, true));
        return {};
      }
      // The halves are made before the list is touched: on an error TRY returns with the batch
      // still pending.
      auto [first, second] = TRY(halve(batch, t.now));
      std::vector<Batch>& list = slot_entry(t.record.pending, t.slot);
      if (!list.empty()) list.erase(list.begin());
      // Each insert goes to the front, so the second half goes in first: B, C becomes B1, B2, C.
      list.insert(list.begin(), std::move(second));
      list.insert(list.begin(), std::move(first));
      return {};
    }
    // The division rounds down to the day's start, then one day is added: 200000 gives 172800 and
    // then 259200. At midnight exactly the pause lasts a full day.
    case AnswerKind::SlowDown:
      (t.discovery ? t.record.discovery_pause : t.record.regular_pause) =
          sat::add(t.now / kDay * kDay, kDay);
      return {};
    case AnswerKind::SignedOut:
    case AnswerKind::Update:
    case AnswerKind::ServicePaused:
    case AnswerKind::Failure:
      return {};
  }
  return {};
}

}  // namespace sightings::delivery

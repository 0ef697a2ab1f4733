#pragma once
// Sending one batch: the gzip-compressed POST to /api/app/sightings, the
// receipt the service answers an accepted batch with, the kinds of answer,
// and what each answer does to the delivery state.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "forever/forever.h"
#include "sightings/delivery/service.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

// A batch whose compact JSON, or whose gzip stream, is longer than these is
// not sent: it is too large, as if the service had said so.
inline constexpr size_t MAX_BATCH_JSON = size_t{4} << 20;
inline constexpr size_t MAX_BATCH_GZIP = size_t{512} << 10;

enum class AnswerKind {
  Accepted,       // 200 with a receipt that matches the batch
  RefuseAll,      // 400 with error.code "invalid_request"
  TooLarge,       // 413, or over a size limit
  SlowDown,       // 429
  SignedOut,      // 401
  Update,         // 403 with error.code "update_required"
  ServicePaused,  // 403 otherwise
  Failure,        // anything else: the batch is sent again later
};

struct Answer {
  AnswerKind kind = AnswerKind::Failure;
  // Accepted: the positions of the rows the service refused, ascending.
  std::vector<size_t> refused;
  friend bool operator==(const Answer&, const Answer&) = default;
};

// The body of a 200 answer.
struct Receipt {
  std::string batch_id;
  uint64_t accepted = 0;
  uint64_t rejected = 0;
  std::vector<uint64_t> rejected_indexes;
  friend bool operator==(const Receipt&, const Receipt&) = default;
};

// A receipt: an object with the members batchId (text), accepted and
// rejected (integers from 0) and rejectedIndexes (an array of them), others
// ignored; or an array of the four in that order. A member given twice, a
// value of another type or anything but white space after the value makes
// it unreadable.
Checked<Receipt> read_receipt(std::string_view body);

// The refused positions, ascending, when the receipt answers the batch: its
// batch id, no position twice, as many as `rejected`, each within the
// batch, and `accepted` + `rejected` rows in all.
Checked<std::vector<size_t>> check_receipt(const Receipt& receipt, const Batch& batch);

// Posts the batch and classifies the answer. Changes nothing and prints
// nothing.
Answer send(const forever::Relay& relay, const Batch& batch, const Options& options = {});

// Where an answer is applied: the run's state, the record of its account,
// the slot the batch is pending under (first in its list) and the run's
// clock and row budget.
struct Turn {
  State& state;
  Delivery& record;
  std::string_view slot;
  bool discovery = false;  // a discovery slot
  uint64_t now = 0;
  std::chrono::steady_clock::time_point loop_start;
  uint64_t& row_budget;
};

// Applies the answer to the batch:
//   Accepted, RefuseAll: the slot becomes the record's last answered slot
//     of its kind; refused rows go into the record's `rejected`, the others
//     into `sent` (and out of `rejected`), with `last_accepted` set; the
//     row budget shrinks by the batch's rows; the batch leaves `pending`.
//   TooLarge: the two halves take the batch's place; a batch of one row is
//     refused instead.
//   SlowDown: the slot's kind pauses until the next UTC midnight.
//   anything else: nothing changes.
// This is the one place the row budget shrinks. The error only when no
// random batch ids can be had for the halves; then nothing changed.
Checked<void> apply(const Turn& turn, const Batch& batch, const Answer& answer);

}  // namespace sightings::delivery

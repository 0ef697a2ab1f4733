/*
 * Turns HTTP statuses and members answers into what a refresh acts on. A failure noted on the
 * shared stop byte can only raise it, so requests may report in whatever order they finish. A
 * members answer is read against the slugs that were sent, and names outside that batch are
 * dropped.
 */
#include "forever/requests.h"

#include <algorithm>
#include <unordered_set>

#include "common/diag.h"
#include "text/text.h"

namespace forever {

namespace {

// The slugs of `sent` that the answer's list names, in the order sent.
std::vector<std::string> named(const json::Value& list, std::span<const std::string> sent) {
  std::unordered_set<std::string_view> names;
  for (const json::Value& v : list.as_array()) {
    if (auto s = v.as_string()) names.insert(*s);
  }
  std::vector<std::string> out;
  for (const std::string& slug : sent) {
    // Erasing the match lists a slug once even if it was sent twice: sent a, b, a against an
    // answer of a, c gives just a.
    if (names.erase(slug) > 0) out.push_back(slug);
  }
  return out;
}

}  // namespace

std::string Failure::debug() const {
  switch (kind) {
    case Kind::SignedOut:
      return "SignedOut";
    case Kind::TooMany:
      return "TooMany";
    case Kind::Missing:
      return "Missing";
    case Kind::Other:
      break;
  }
  return "Other(" + text::quoted(message) + ")";
}

std::optional<Failure> Failure::of_status(int status) {
  switch (status) {
    case 401:
      return Failure{.kind = Kind::SignedOut};
    case 404:
      return Failure{.kind = Kind::Missing};
    case 429:
      return Failure{.kind = Kind::TooMany};
    default:
      return std::nullopt;
  }
}

void Stop::note(const Failure& failure) {
  switch (failure.kind) {
    case Failure::Kind::SignedOut:
      // A plain store is enough, as no state ranks above SignedOut.
      byte_.store(static_cast<uint8_t>(State::SignedOut));
      break;
    case Failure::Kind::TooMany: {
      uint8_t go = static_cast<uint8_t>(State::Go);
      // Swaps only if the byte is still Go, so a SignedOut stored by another request stays.
      byte_.compare_exchange_strong(go, static_cast<uint8_t>(State::Wait));
      break;
    }
    case Failure::Kind::Missing:
      break;
    case Failure::Kind::Other:
      diag::say("forever {}", failure.message);
      break;
  }
}

Batch read_batch(const json::Value& answer, std::span<const std::string> sent) {
  Batch batch{.pending = named(answer["pending"], sent),
              .failed = named(answer["failed"], sent),
              .paused = answer["paused"].as_bool() == true};
  const json::Value& members = answer["members"];
  if (!members.is_object()) return batch;
  for (const std::string& slug : sent) {
    const json::Value* entry = members.find(slug);
    // A slug without an entry is skipped, not failed; it may be listed as pending.
    if (entry == nullptr) continue;
    if ((*entry)["error"].as_string() == "not_found") continue;
    auto record = decode_member(*entry);
    if (record) {
      batch.members.emplace_back(slug, std::move(*record));
      continue;
    }
    diag::say("forever member {}: {}", slug, record.error());
    // The service may have listed this slug as failed already.
    if (std::find(batch.failed.begin(), batch.failed.end(), slug) == batch.failed.end()) {
      batch.failed.push_back(slug);
    }
  }
  return batch;
}

}  // namespace forever

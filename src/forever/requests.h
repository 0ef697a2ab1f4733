#pragma once
// What the roster requests of one refresh share: how a request failed, the
// refresh's stop byte, and the members answer as read for the batch sent.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "forever/records.h"
#include "json/json.h"

namespace forever {

// A failed roster request.
struct Failure {
  enum class Kind : uint8_t {
    SignedOut,  // 401: the token was refused
    TooMany,    // 429, or a members answer said it is paused
    Missing,    // 404
    Other,      // anything else; `message` is a finished log text
  };
  Kind kind = Kind::Other;
  std::string message;
  friend bool operator==(const Failure&, const Failure&) = default;

  static Failure other(std::string message) { return {Kind::Other, std::move(message)}; }
  // The failure a status stands for by itself (401, 404, 429); none for any
  // other.
  static std::optional<Failure> of_status(int status);
  // The kind's name, and for Other its message quoted and escaped:
  // Other("members us (3): 500 busy").
  std::string debug() const;
};

// The stop state of one refresh, shared by all its roster requests. It only
// ever rises: a sign-out is never turned into a wait, a wait never into
// going on.
class Stop {
 public:
  enum class State : uint8_t { Go = 0, Wait = 1, SignedOut = 2 };

  explicit Stop(State start = State::Go) : byte_(static_cast<uint8_t>(start)) {}
  State load() const { return static_cast<State>(byte_.load()); }

  // Records what a failure means for the refresh: a sign-out always, a wait
  // only while nothing is recorded yet; Other is logged as "forever <text>".
  void note(const Failure& failure);

 private:
  std::atomic<uint8_t> byte_;
};

// The members answer as read for one batch.
struct Batch {
  // Slugs of the batch the service is still fetching, and those it could
  // not fetch (and those whose record was unreadable), in batch order,
  // each once.
  std::vector<std::string> pending;
  std::vector<std::string> failed;
  bool paused = false;
  std::vector<std::pair<std::string, MemberResponse>> members;
};

// Reads a members answer for the slugs `sent`; never fails. An entry that
// is not a readable record (and not "not_found") is logged and its slug
// counts as failed.
Batch read_batch(const json::Value& answer, std::span<const std::string> sent);

}  // namespace forever

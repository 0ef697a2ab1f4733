#pragma once
// The trophy cabinet upload. The collector addon keeps a cabinet per game
// account (the trophies collected, the account's characters and region);
// a collector pass uploads each cabinet whose content changed and confirms
// an unchanged one with a small probe once a day, or once a week after the
// service counted it. What the service last answered, and the backoff after
// failures, live in `archive/collection-sent.json`.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "forever/forever.h"
#include "json/json.h"

namespace collection {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The state file in the archive folder.
inline constexpr std::string_view SENT_FILE = "collection-sent.json";

// One collector addon copy's trophy cabinet. Only a cabinet with at least
// one trophy is ever uploaded.
struct Cabinet {
  std::optional<int64_t> region;
  std::string install;                  // the collector addon's install id
  std::vector<json::Value> characters;  // character objects, at most 50
  std::vector<int64_t> trophies;        // ascending, no repeats, at most 20,000
  friend bool operator==(const Cabinet&, const Cabinet&) = default;

  // {characters, client: {region?}, install, trophies, v: 1}: what an upload
  // sends, without its digest.
  json::Value body() const;
  // The first 16 lowercase hexadecimal digits of the SHA-256 of body() as
  // compact JSON: it changes when the content does.
  std::string digest() const;
};

// What the service last answered for one cabinet.
struct Sent {
  std::string digest;    // of the last upload or probe
  uint64_t at = 0;       // when the cabinet step that got the answer began
  bool counted = false;  // the service reported a non-zero trophy count
  friend bool operator==(const Sent&, const Sent&) = default;
};

struct State {
  // Keyed by the account owner key, ":" and the install id.
  std::map<std::string, Sent> sent;
  // Failed uploads in a row of the account `wait_owner`, and the time before
  // which it tries none again.
  uint32_t failures = 0;
  uint64_t retry_at = 0;
  std::string wait_owner;
  friend bool operator==(const State&, const State&) = default;
};

// The state file's text: one compact object, keys sent, failures, retry_at,
// wait_owner; records digest, at, counted.
std::string to_json(const State& state);
// Strict: an object whose four keys may each be missing (then empty or 0)
// but must have their type when present; records need `digest` and `at`;
// other keys are ignored; a key given twice is an error.
Checked<State> read_state(std::string_view text);

// The state of the archive folder; the empty state when the file is missing
// or unreadable, so that at worst every cabinet is uploaded once more.
State load(const fs::path& archive);
// Writes the state (owner-only). A failure is printed and otherwise ignored:
// the next pass sends again what it could not record.
void save(const fs::path& archive, const State& state);

// The wait after the n-th failure in a row (n >= 1): 600 seconds, doubling
// with each further failure, at most 43,200.
uint64_t backoff(uint32_t failures);

// How the cabinet step, or one failed answer, ends. The numbers are those
// the collector pass reads.
enum class Outcome : uint8_t {
  Stopped = 0,    // the pass guard failed, or the service refused with 403
  Done = 1,       // every cabinet due was answered
  Waiting = 2,    // waiting out an earlier failure; as an answer: too many requests
  SignedOut = 3,  // the service answered 401
  Failed = 4,     // any other failure
  Update = 5,     // the service requires a newer application
};

// The service's answer to one upload or probe.
enum class Answer : uint8_t {
  SendFull,  // the probe's digest is unknown to the service: send the cabinet
  Accepted,
  Refused,  // refused as bad or too large, or no body could be made: not retried soon
  Failed,
};

struct Reply {
  Answer answer = Answer::Failed;
  bool counted = false;               // Accepted: the service counts trophies
  Outcome failure = Outcome::Failed;  // Failed: how the step ends
  friend bool operator==(const Reply&, const Reply&) = default;
};

struct Options {
  // The time the step works with; the clock when none.
  std::optional<uint64_t> now;
  std::chrono::milliseconds timeout = 30s;
};

// Posts one cabinet, or its probe, gzip-compressed to /api/app/collection.
Reply send(const forever::Relay& relay, const Cabinet& cabinet, std::string_view digest, bool probe,
           const Options& options = {});

struct Done {
  Outcome outcome = Outcome::Done;
  // When the schedule should try the cabinets again outside its slots.
  std::optional<uint64_t> retry;
  friend bool operator==(const Done&, const Done&) = default;
};

// The cabinet step of a collector pass for the account `owner`: sends the
// cabinets that changed or whose last answer is old enough, in order, and
// records each answer. `guard` is asked before each cabinet and before the
// full upload that follows a probe; when it fails the step stops there.
Done run(const fs::path& archive, std::span<const Cabinet> cabinets, std::string_view owner,
         const forever::Relay& relay, const std::function<bool()>& guard,
         const Options& options = {});

}  // namespace collection

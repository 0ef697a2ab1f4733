// Uploading the cabinets: one POST per cabinet or probe, and the step of a
// collector pass that decides which cabinets to send and records the
// answers.
#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "archive/archive.h"
#include "collection/collection.h"
#include "common/clock.h"
#include "common/diag.h"

namespace collection {

namespace {

constexpr uint64_t kDay = 86'400;
constexpr uint64_t kWeek = 7 * kDay;

Reply failed(Outcome how) {
  return {.answer = Answer::Failed, .failure = how};
}

// The text at error.code of a JSON answer; empty when there is none.
std::string error_code(std::string_view body) {
  const auto v = json::parse(body);
  if (!v) return {};
  return std::string((*v)["error"]["code"].as_string().value_or(""));
}

// The answer to a 200.
Reply accepted(std::string_view body, bool probe) {
  const auto v = json::parse(body);
  if (!v) return failed(Outcome::Failed);
  if (probe) {
    const auto upload = (*v)["upload"].as_bool();
    if (!upload) return failed(Outcome::Failed);
    if (*upload) return {.answer = Answer::SendFull};
  }
  const auto trophies = (*v)["trophies"].as_int();
  if (!trophies || *trophies < 0) return failed(Outcome::Failed);
  return {.answer = Answer::Accepted, .counted = *trophies != 0};
}

// The gzip-compressed body; none when it cannot be made.
std::optional<std::string> body_of(const Cabinet& cabinet, std::string_view digest, bool probe) {
  std::string text;
  try {
    std::vector<std::pair<std::string, json::Value>> members;
    if (probe) {
      members = {{"install", cabinet.install}, {"probe", true}, {"v", 1}};
    } else {
      const json::Value body = cabinet.body();
      for (const json::Member& m : body.as_object()) members.emplace_back(m.key(), m.value());
    }
    members.emplace_back("digest", json::Value(digest));
    text = json::to_string(json::Value::object(std::move(members)));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto gz = archive::gzip(text);
  if (!gz) return std::nullopt;
  return std::move(*gz);
}

}  // namespace

uint64_t backoff(uint32_t failures) {
  const uint32_t doublings = std::min<uint32_t>(failures == 0 ? 0 : failures - 1, 16);
  return std::min<uint64_t>(uint64_t{600} << doublings, 43'200);
}

Reply send(const forever::Relay& relay, const Cabinet& cabinet, std::string_view digest, bool probe,
           const Options& options) {
  auto body = body_of(cabinet, digest, probe);
  if (!body) return {.answer = Answer::Refused};
  net::Request request = relay.request("POST", "/api/app/collection");
  request.header("Content-Type", "application/json").header("Content-Encoding", "gzip");
  request.body = std::move(*body);
  request.timeout = options.timeout;
  const auto got = relay.client->send(request);
  if (!got) {
    diag::say("collection: {}", got.error().detail);
    return failed(Outcome::Failed);
  }
  switch (got->status) {
    case 200:
      return accepted(got->body, probe);
    case 400:
    case 413:
      diag::say("collection {} trophies: {}", cabinet.trophies.size(), got->status);
      return {.answer = Answer::Refused};
    case 401:
      return failed(Outcome::SignedOut);
    case 403: {
      const std::string code = error_code(got->body);
      diag::say("collection: 403 {}", code);
      return failed(code == "update_required" ? Outcome::Update : Outcome::Stopped);
    }
    case 429:
      return failed(Outcome::Waiting);
    default:
      diag::say("collection: {}", got->status);
      return failed(Outcome::Failed);
  }
}

Done run(const fs::path& archive, std::span<const Cabinet> cabinets, std::string_view owner,
         const forever::Relay& relay, const std::function<bool()>& guard, const Options& options) {
  const uint64_t now = options.now.value_or(unix_now());
  State state = load(archive);
  // Answers stamped under a clock that ran ahead count from now, and are
  // kept so: their age would otherwise not grow until the clock got there.
  bool reined = false;
  for (auto& [key, sent] : state.sent) reined |= stored::rein(sent.at, now, 0);
  if (reined) save(archive, state);

  struct Due {
    const Cabinet* cabinet;
    std::string digest;
    std::string key;
    bool probe;  // only the age of the last answer ran out
  };
  std::vector<Due> due;
  for (const Cabinet& cabinet : cabinets) {
    if (cabinet.trophies.empty()) continue;
    std::string digest = cabinet.digest();
    std::string key = fmt::format("{}:{}", owner, cabinet.install);
    const auto it = state.sent.find(key);
    bool probe = false;
    if (it != state.sent.end() && it->second.digest == digest) {
      const uint64_t age = now > it->second.at ? now - it->second.at : 0;
      if (age < (it->second.counted ? kWeek : kDay)) continue;
      probe = true;
    }
    due.push_back({&cabinet, std::move(digest), std::move(key), probe});
  }
  if (due.empty()) return {};

  // No failure waits longer than the largest delay: a retry time further
  // ahead was stored under a clock that ran ahead, or the clock was set
  // back since, and is over.
  const bool waiting =
      now < state.retry_at && !stored::too_far(state.retry_at, now, backoff(UINT32_MAX));
  if (state.wait_owner == owner && waiting)
    return {.outcome = Outcome::Waiting, .retry = state.retry_at};
  // The failure count belongs to one account at a time.
  if (state.wait_owner != owner) {
    state.failures = 0;
    state.retry_at = 0;
  }

  for (const Due& d : due) {
    if (!guard()) return {.outcome = Outcome::Stopped};
    Reply reply = send(relay, *d.cabinet, d.digest, d.probe, options);
    if (reply.answer == Answer::SendFull) {
      if (!guard()) return {.outcome = Outcome::Stopped};
      reply = send(relay, *d.cabinet, d.digest, false, options);
    }
    switch (reply.answer) {
      case Answer::Accepted:
      case Answer::Refused:
        state.sent[d.key] = {.digest = d.digest,
                             .at = now,
                             .counted = reply.answer == Answer::Accepted && reply.counted};
        state.failures = 0;
        state.retry_at = 0;
        save(archive, state);
        continue;
      case Answer::SendFull:  // a full upload never asks for itself
      case Answer::Failed:
        break;
    }
    if (reply.failure == Outcome::SignedOut) return {.outcome = Outcome::SignedOut};
    if (state.failures < UINT32_MAX) ++state.failures;
    state.retry_at = now + backoff(state.failures);
    state.wait_owner = std::string(owner);
    save(archive, state);
    const bool retried = reply.failure == Outcome::Waiting || reply.failure == Outcome::Failed;
    return {.outcome = reply.failure,
            .retry = retried ? std::optional<uint64_t>(state.retry_at) : std::nullopt};
  }
  return {};
}

}  // namespace collection

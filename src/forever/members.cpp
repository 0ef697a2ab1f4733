// Member details in batches: the request, what its answer means, and the
// loop that sends a list of slugs batch by batch.
#include <fmt/format.h>

#include <deque>
#include <unordered_set>

#include "common/diag.h"
#include "forever/codec.h"
#include "forever/forever.h"

namespace forever {

namespace {

using namespace std::chrono_literals;

// Slugs in one request at most: 250 slugs go out as 100, 100 and 50 when none comes back pending.
constexpr size_t BATCH_SIZE = 100;
constexpr int MAX_IDLE_REQUESTS = 3;
constexpr auto MEMBERS_TIMEOUT = 30s;

// The error code of a failed answer: the text at error.code, else empty.
std::string error_code(std::string_view body) {
  // A body that cannot be parsed gives an empty code, so the failure text then ends after the
  // status.
  const auto v = parse_answer(body);
  if (!v) return {};
  return std::string((*v)["error"]["code"].as_string().value_or(""));
}

std::string members_body(Region region, const std::vector<std::string>& batch,
                         const std::vector<std::string>& fresh) {
  // Keys in byte order, as the service reads them.
  json::Writer w;
  w.begin_object();
  w.key("characters").begin_array();
  for (const std::string& slug : batch) w.value(slug);
  w.end_array();
  // Without fresh slugs the key is left out rather than sent as an empty array.
  if (!fresh.empty()) {
    w.key("fresh").begin_array();
    for (const std::string& slug : fresh) w.value(slug);
    w.end_array();
  }
  w.key("region").value(name(region));
  w.end_object();
  return w.take();
}

}  // namespace

// Checks run from the transport outwards: no answer at all, then a status that has a Failure of
// its own, then anything else but 200, and only then the body. The label opens the texts made
// here, so a log line tells which request failed.
std::expected<json::Value, Failure> Relay::answer(const net::Outcome& got, std::string_view label) {
  if (!got)
    return std::unexpected(Failure::other(fmt::format("{}: {}", label, got.error().detail)));
  if (auto failure = Failure::of_status(got->status)) return std::unexpected(std::move(*failure));
  if (got->status != 200) {
    return std::unexpected(
        Failure::other(fmt::format("{}: {} {}", label, got->status, error_code(got->body))));
  }
  // The files' nesting limit: whatever is taken from the service can be
  // written to a roster file and read back.
  auto body = parse_answer(got->body);
  if (!body) return std::unexpected(Failure::other(fmt::format("{}: {}", label, body.error())));
  return std::move(*body);
}

std::expected<Batch, Failure> Relay::members(Region region, const std::vector<std::string>& batch,
                                             const std::vector<std::string>& fresh) const {
  net::Request request = bearer_request("POST", "/api/app/forever/members");
  request.header("Content-Type", "application/json");
  request.body = members_body(region, batch, fresh);
  request.timeout = MEMBERS_TIMEOUT;
  // Reads like "members eu (100)".
  const std::string label = fmt::format("members {} ({})", name(region), batch.size());
  return answer(client->send(request), label,
                [&](const json::Value& v) -> Checked<Batch> { return read_batch(v, batch); });
}

// Whatever ends the loop early, the details gathered so far are returned. A failure or a pause is
// reported through `stop` alone, so a caller must look there to learn that the result is partial.
std::vector<std::pair<std::string, MemberResponse>> members(const Relay& relay, Region region,
                                                            std::vector<std::string> slugs,
                                                            Stop& stop, bool fresh) {
  std::deque<std::string> queue;
  std::unordered_set<std::string> queued;
  for (std::string& slug : slugs) {
    if (!is_forever_slug(slug)) {
      diag::say("forever member {}/{}: not a Forever slug", name(region), slug);
      continue;
    }
    // Repeats are dropped silently. The set takes its own copy first, so moving the slug into the
    // queue afterwards leaves the set's text intact.
    if (queued.insert(slug).second) queue.push_back(std::move(slug));
  }

  std::vector<std::pair<std::string, MemberResponse>> out;
  int idle = 0;  // requests in a row that resolved nothing
  // `stop` is looked at between requests, so a change made during one takes effect after its
  // answer is handled.
  while (!queue.empty() && stop.load() == Stop::State::Go) {
    const size_t n = std::min(queue.size(), BATCH_SIZE);
    std::vector<std::string> batch(std::make_move_iterator(queue.begin()),
                                   std::make_move_iterator(queue.begin() + static_cast<long>(n)));
    // These strings were just moved from; left in the queue, they would be sent as slugs in the
    // next batch.
    queue.erase(queue.begin(), queue.begin() + static_cast<long>(n));

    // With `fresh` set, the whole batch is asked for as fresh, including slugs that return from an
    // earlier pending answer.
    auto got = relay.members(region, batch, fresh ? batch : std::vector<std::string>{});
    if (!got) {
      stop.note(got.error());
      break;
    }
    // Failed slugs are not queued again in this call.
    if (!got->failed.empty()) {
      diag::say("forever members {}: {} failed, trying again next refresh", name(region),
                got->failed.size());
    }
    // Comes before the pause check, so that members delivered along with a pause are kept.
    std::move(got->members.begin(), got->members.end(), std::back_inserter(out));
    if (got->paused) {
      stop.note(Failure{.kind = Failure::Kind::TooMany});
      break;
    }
    // Only an answer that leaves the whole batch pending is idle. With 100 asked, 99 pending
    // resets the count; 100 pending three times in a row ends the loop, which could otherwise ask
    // for the same slugs forever.
    if (got->pending.size() == batch.size()) {
      if (++idle == MAX_IDLE_REQUESTS) {
        // The batch has already left the queue, so its pending slugs are added: 150 queued and 100
        // pending are 250 left.
        diag::say(
            "forever members {}: {} left for the next refresh after {} requests without progress",
            name(region), queue.size() + got->pending.size(), MAX_IDLE_REQUESTS);
        break;
      }
    } else {
      idle = 0;
    }
    // Slow characters first: they must not wait behind the whole list.
    queue.insert(queue.begin(), std::make_move_iterator(got->pending.begin()),
                 std::make_move_iterator(got->pending.end()));
  }
  return out;
}

}  // namespace forever

#include "ai/stream.h"

#include <array>
#include <chrono>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "ai/sse.h"
#include "common/diag.h"
#include "text/text.h"

namespace ai {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kBadBody = "Something went wrong. Try asking again.";
constexpr std::string_view kBadGeminiModel = "Choose a Gemini model in Quillory.";
constexpr std::string_view kCutOff = "The answer was cut off. Ask again.";
constexpr std::string_view kStopped = "Stopped.";
constexpr size_t kMaxGeminiModel = 120;

// What the code-name service does not take from a ChatGPT request.
constexpr std::array<std::string_view, 16> kChatgptDropped = {"background",
                                                              "conversation",
                                                              "max_output_tokens",
                                                              "max_tool_calls",
                                                              "metadata",
                                                              "moderation",
                                                              "multi_agent",
                                                              "prompt",
                                                              "prompt_cache_retention",
                                                              "safety_identifier",
                                                              "temperature",
                                                              "top_logprobs",
                                                              "top_p",
                                                              "truncation",
                                                              "user",
                                                              "previous_response_id"};

using Members = std::vector<std::pair<std::string, json::Value>>;

Members members_of(const json::Value& object) {
  Members out;
  out.reserve(object.size() + 2);
  for (const auto& m : object.as_object()) out.emplace_back(std::string(m.key()), m.value());
  return out;
}

void drop(Members& m, std::string_view key) {
  std::erase_if(m, [&](const auto& kv) { return kv.first == key; });
}

// A later member wins: json::Value::object keeps the last of a key.
void set(Members& m, std::string_view key, json::Value value) {
  m.emplace_back(std::string(key), std::move(value));
}

// The model name goes into the address as it is: letters, digits and
// ".", "_", "-" only, so that nothing in it can change the path or query.
bool good_gemini_model(std::string_view model) {
  if (model.empty() || model.size() > kMaxGeminiModel) return false;
  for (char c : model) {
    if (!text::is_ascii_letter(c) && !text::is_ascii_digit(c) && c != '.' && c != '_' && c != '-') {
      return false;
    }
  }
  return true;
}

std::string gemini_model(const json::Value& body) {
  std::string_view model = body["model"].as_string().value_or("");
  while (model.starts_with("models/")) model.remove_prefix(7);
  return std::string(model);
}

std::unexpected<AiError> cut_off() {
  return fail(kind::NETWORK, std::string(kCutOff));
}

std::unexpected<AiError> stopped() {
  return fail(kind::CANCELLED, std::string(kStopped));
}

// The stream's wake-up goes with the cancel signal while the stream lives.
class Attached {
 public:
  Attached(Cancel& cancel, net::Stream& stream) : cancel_(cancel) {
    cancel_.attach([&stream] { stream.wake(); });
  }
  ~Attached() { cancel_.detach(); }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  Cancel& cancel_;
};

// One wait raced against the cancel signal: none when the signal came
// first. A wake kept from before the wait ends it at once.
std::expected<std::optional<net::Stream::Next>, net::Failure> raced(net::Stream& s, Cancel& cancel,
                                                                    Clock::time_point deadline) {
  for (;;) {
    if (cancel.take()) return std::optional<net::Stream::Next>();
    auto next = s.next(deadline);
    if (!next) return std::unexpected(std::move(next.error()));
    if (next->step != net::Stream::Step::Woken) return std::optional(*next);
  }
}

// Hands events to the page, in batches: each message is a JSON array of
// the values of the events since the last one, in order. The page reads
// only objects, so nothing else is sent. The values of one answer are
// bounded in count and in size, and nothing is sent once the page has
// asked to stop: the signal is looked at before every message.
class Relay {
 public:
  enum class Over { None, Count, Size };

  Relay(platform::Channel& channel, Cancel& cancel, const Limits& limits)
      : channel_(channel), cancel_(cancel), limits_(limits) {}

  // The block's value joins the batch; Over when it would take the answer
  // over its count or its size (what went before is still sent).
  Over add(std::string_view block) {
    auto value = sse_event(block);
    if (!value || !value->is_object()) return Over::None;
    if (values_ == limits_.answer_messages) {
      diag::say("stream: the answer went over {} messages", values_);
      return Over::Count;
    }
    const std::string text = json::to_string(*value);
    // The brackets of a new message, or the comma in one.
    const size_t size = text.size() + (batch_.empty() ? 2 : 1);
    if (size > limits_.answer_cap - relayed_) {
      diag::say("stream: the answer went over {} bytes", limits_.answer_cap);
      return Over::Size;
    }
    if (batch_.empty()) {
      batch_ = "[";
      since_ = Clock::now();
    } else {
      batch_ += ',';
    }
    batch_ += text;
    relayed_ += size;
    ++values_;
    return Over::None;
  }

  bool holding() const { return !batch_.empty(); }
  bool full() const { return batch_.size() >= limits_.batch_bytes; }
  // When the batch must go at the latest.
  Clock::time_point due() const { return since_ + limits_.batch_wait; }

  // Sends the batch; false, sending nothing, when the page asked to stop.
  bool flush() {
    if (cancel_.take()) return false;
    if (batch_.empty()) return true;
    batch_ += ']';
    // A page that went away takes nothing; the answer is still read to its end.
    (void)channel_.send(std::exchange(batch_, std::string()));
    return true;
  }

 private:
  platform::Channel& channel_;
  Cancel& cancel_;
  const Limits& limits_;
  std::string batch_;
  Clock::time_point since_;
  size_t values_ = 0;
  size_t relayed_ = 0;
};

// The events of a 2xx answer, each wait for more raced against the signal.
Outcome<void> relay_events(net::Stream& s, Cancel& cancel, platform::Channel& channel,
                           const Limits& limits) {
  Cutter cutter;
  Relay relay(channel, cancel, limits);
  // Events already cut go to the page before a failure is told.
  auto cut_off_after = [&]() -> std::unexpected<AiError> {
    return relay.flush() ? cut_off() : stopped();
  };
  size_t total = 0;
  auto last = Clock::now();
  for (;;) {
    const auto idle_end = last + limits.idle;
    const bool batch_first = relay.holding() && relay.due() < idle_end;
    auto next = raced(s, cancel, batch_first ? relay.due() : idle_end);
    if (!next) {
      if (next.error().kind == net::FailureKind::TimedOut && batch_first) {
        if (!relay.flush()) return stopped();
        continue;
      }
      if (next.error().kind == net::FailureKind::TimedOut) {
        diag::say("stream: no data for {} ms", limits.idle.count());
      } else {
        diag::say("stream: {}", next.error().detail);
      }
      return cut_off_after();
    }
    if (!*next) return stopped();
    switch ((*next)->step) {
      case net::Stream::Step::Chunk: {
        const std::string_view bytes = (*next)->bytes;
        if (bytes.size() > limits.answer_cap - total) {
          diag::say("stream: the answer went over {} bytes", limits.answer_cap);
          return cut_off_after();
        }
        total += bytes.size();
        last = Clock::now();
        cutter.feed(bytes);
        while (auto block = cutter.next()) {
          if (block->size() > limits.block_cap) {
            diag::say("stream: an event went over {} bytes", limits.block_cap);
            return cut_off_after();
          }
          if (relay.add(*block) != Relay::Over::None) return cut_off_after();
          if (relay.full() && !relay.flush()) return stopped();
        }
        if (cutter.held() > limits.block_cap) {
          diag::say("stream: an event went over {} bytes", limits.block_cap);
          return cut_off_after();
        }
        if (relay.holding() && Clock::now() >= relay.due() && !relay.flush()) return stopped();
        break;
      }
      case net::Stream::Step::End:
        if (relay.add(cutter.rest()) != Relay::Over::None) return cut_off_after();
        if (!relay.flush()) return stopped();
        return {};
      case net::Stream::Step::Head:
      case net::Stream::Step::Woken:
        break;
    }
  }
}

}  // namespace

Outcome<Prepared> prepare(Provider p, const json::Value& body) {
  if (!body.is_object()) return fail(kind::INVALID, std::string(kBadBody));
  Members m = members_of(body);
  Prepared out;
  switch (p) {
    case Provider::Chatgpt:
      for (auto key : kChatgptDropped) drop(m, key);
      set(m, "store", false);
      set(m, "stream", true);
      out.path = "/api/app/chatgpt/responses";
      break;
    case Provider::Openai:
      set(m, "store", false);
      set(m, "stream", true);
      out.path = "/responses";
      break;
    case Provider::Anthropic:
      set(m, "stream", true);
      out.path = "/messages";
      break;
    case Provider::Gemini: {
      const std::string model = gemini_model(body);
      if (!good_gemini_model(model)) return fail(kind::INVALID, std::string(kBadGeminiModel));
      drop(m, "model");
      out.path = "/models/" + model + ":streamGenerateContent?alt=sse";
      break;
    }
    case Provider::Openrouter:
      set(m, "stream", true);
      out.path = "/responses";
      break;
  }
  out.body = json::Value::object(std::move(m));
  out.fallback = p == Provider::Anthropic && out.body.find("fallbacks") != nullptr;
  return out;
}

Outcome<void> run_stream(const auth::Auth& auth, Cancel& cancel, Provider p,
                         const json::Value& body, platform::Channel& channel,
                         const Context& context) {
  const Prepared prepared = TRY(prepare(p, body));
  auto credential = auth.credential(id(p));
  if (!credential) return fail(kind::SIGNIN, std::move(credential.error()));
  if (!header_safe(credential->secret)) {
    return std::unexpected(offline(p, "the credential holds a character a header cannot carry"));
  }

  net::Request request{.method = "POST",
                       .url = context.base(p) + prepared.path,
                       .body = json::to_string(prepared.body),
                       // Events must reach the page as they come: nothing
                       // may hold them back to compress them.
                       .encoding = net::Encoding::Identity};
  with_auth(request, p, credential->secret);
  request.header("Accept", "text/event-stream");
  request.header("Content-Type", "application/json");
  if (prepared.fallback) request.header("anthropic-beta", "server-side-fallback-2026-07-01");

  auto opened = net::Stream::open(*context.client, std::move(request));
  if (!opened) return std::unexpected(offline(p, opened.error().detail));
  net::Stream& s = **opened;
  Attached attached(cancel, s);

  auto head = raced(s, cancel, Clock::now() + context.limits.idle);
  if (!head) {
    if (head.error().kind == net::FailureKind::TimedOut) {
      return std::unexpected(
          offline(p, fmt::format("no answer in {} ms", context.limits.idle.count())));
    }
    return std::unexpected(offline(p, head.error().detail));
  }
  if (!*head) return stopped();

  const int status = s.head().status;
  if (status < 200 || status > 299) {
    auto rid = request_id(s.head().headers);
    // Read whole and not raced: a stop that comes now is not looked at, the
    // provider's error is the answer. A read that fails, runs out of time
    // or goes over the cap counts as an empty body.
    const std::string bytes =
        s.read_body(Clock::now() + context.limits.read_timeout, context.limits.error_cap)
            .value_or(std::string());
    return std::unexpected(http_error(p, status, std::move(rid), text::decode_lossy(bytes)));
  }
  return relay_events(s, cancel, channel, context.limits);
}

Outcome<void> stream(const auth::Auth& auth, Requests& requests, Provider p,
                     const std::string& request_id, const json::Value& body,
                     platform::Channel& channel, const Context& context) {
  auto cancel = requests.add(request_id);
  auto outcome = run_stream(auth, *cancel, p, body, channel, context);
  requests.remove(request_id);
  return outcome;
}

}  // namespace ai

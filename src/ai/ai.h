#pragma once
// The assistant's backend, behind the shell's switch: provider answers
// relayed to the page event by event (and stopped on request), model lists
// and key checks, every provider failure as one structured record. Its four
// commands (ai_stream, ai_models, save_ai_key, ai_cancel) and the registry
// of running answers come in through install().
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "config/config.h"
#include "shell/registry.h"

namespace auth {
class Auth;
}

namespace ai {

using namespace std::chrono_literals;

// The addresses of the four providers reached with a key. ChatGPT goes
// through the code-name service, whose address the credentials state holds.
struct Endpoints {
  std::string openai = std::string(config::OPENAI_API_URL);
  std::string anthropic = std::string(config::ANTHROPIC_API_URL);
  std::string gemini = std::string(config::GEMINI_API_URL);
  std::string openrouter = std::string(config::OPENROUTER_API_URL);
};

// Times and sizes, which tests shrink.
struct Limits {
  // An answer stream that sends no byte for this long has failed.
  std::chrono::milliseconds idle = 300s;
  // Reading an error answer, a model list or a key check.
  std::chrono::milliseconds read_timeout = 30s;
  // One event of a stream, and a whole streamed answer: both what comes in
  // and what is relayed to the page, which may be larger (an invalid UTF-8
  // byte is relayed as a three-byte replacement character).
  size_t block_cap = size_t{8} << 20;
  size_t answer_cap = size_t{64} << 20;
  // The messages one answer may relay to the page. Each is a main-loop post
  // and a script call on the desktop, and the byte cap alone lets a stream
  // of tiny events make millions of them. A provider's longest answer, a
  // token an event, stays well below this.
  size_t answer_messages = 250'000;
  // What reaches the page goes in batches: one message holds the values of
  // the events that came in a frame's time, or this many bytes of them,
  // whichever is first. A flood of small events then costs the page a
  // message a frame, not a message an event.
  size_t batch_bytes = size_t{16} << 10;
  std::chrono::milliseconds batch_wait = 16ms;
  // The body of an error answer, and of a model list or key check.
  size_t error_cap = size_t{1} << 20;
  size_t list_cap = size_t{16} << 20;
  // Stops for requests that are not running yet, kept for the request that
  // registers under that id next.
  size_t early_stops = 64;
  std::chrono::milliseconds early_stop_life = 60s;
};

struct Options {
  Endpoints endpoints;
  Limits limits;
};

class Requests;

// The commands over the credentials `auth`; returns the registry of running
// answers they share.
std::shared_ptr<Requests> install(shell::Registry& registry, std::shared_ptr<auth::Auth> auth,
                                  Options options);
inline std::shared_ptr<Requests> install(shell::Registry& registry,
                                         std::shared_ptr<auth::Auth> auth) {
  return install(registry, std::move(auth), Options{});
}

}  // namespace ai

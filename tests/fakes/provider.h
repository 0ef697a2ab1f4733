#pragma once
// The AI providers the assistant reaches with a key (OpenAI, Anthropic,
// Gemini, OpenRouter), all on one server, each under a prefix of its own;
// and the scripted answers they give. A script says the status, the
// headers and the body, and how the body goes out: held before the head,
// split at given bytes with pauses, held at a gate part-way, and ended,
// broken off or never ended. Every request is in the server's log.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fakes/server.h"

namespace fakes {

struct Script {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string content_type = "text/event-stream";
  std::string body;
  // The body goes out in pieces ending at these offsets (then the rest).
  std::vector<size_t> splits;
  std::chrono::milliseconds pause{0};  // before each piece after the first
  // The answer waits at the head gate before anything is sent.
  bool hold_head = false;
  // After this many pieces the answer waits at the body gate.
  std::optional<size_t> gate_after;
  enum class End {
    Complete,  // the body ends properly
    Close,     // the connection closes where the body stops, mid-answer
    Hang,      // nothing more is sent until the server goes
  };
  End end = End::Complete;

  // A body read from tests/fixtures/ai.
  static Script transcript(std::string_view name);
  static Script json(int status, std::string body);
};

// The routes answering with scripts, and what they wait at. Shared by the
// fake providers and the code-name service's assistant routes. The routes
// hold what they wait on, so an answer still running when its server goes
// outlives this.
class Scripted {
 public:
  explicit Scripted(Server& server);
  ~Scripted();
  Scripted(const Scripted&) = delete;
  Scripted& operator=(const Scripted&) = delete;

  // Every request for `method` `path` gets this answer (a later script for
  // the same route replaces it).
  void answer(const std::string& method, const std::string& path, Script script);
  Gate& head_gate();
  Gate& body_gate();
  // Ends every hanging answer and opens the gates.
  void release();

  // What the routes and this share; opaque outside provider.cpp.
  struct Shared;

 private:
  Server& server_;
  std::shared_ptr<Shared> shared_;
};

class FakeProvider {
 public:
  explicit FakeProvider(Server::Scheme scheme = Server::Scheme::Http);
  ~FakeProvider();

  Server& server() { return server_; }
  Scripted& scripts() { return scripted_; }
  // The base address of a provider by its id ("openai", "anthropic",
  // "gemini", "openrouter"), and its path prefix on the server.
  std::string base(std::string_view provider) const;
  static std::string prefix(std::string_view provider);

  // A script for a path under the provider's base.
  void answer(std::string_view provider, const std::string& method, const std::string& path,
              Script script);

 private:
  Server server_;
  Scripted scripted_;
};

// A file of tests/fixtures/ai.
std::string ai_fixture(std::string_view name);

}  // namespace fakes

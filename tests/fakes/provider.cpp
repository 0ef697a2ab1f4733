/*
 * Plays scripted HTTP answers on a fake server. Scripted::answer() registers a route whose handler
 * keeps a copy of the script and a share of the Shared state; serve() then sets the status and
 * headers and streams the body piece by piece, sleeping or waiting at gates as the script says.
 * release() ends those waits at the gates and in hanging answers. FakeProvider puts a provider's
 * path prefix in front of the routes it passes on.
 */
#include "fakes/provider.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace fakes {

namespace {

// How long a hanging answer or a gate waits at most, so that a test that
// forgets one does not hang its suite.
constexpr auto kLongest = std::chrono::seconds(60);

// Cuts the body at the split offsets. An offset past the end is clamped and one that does not move
// forward is skipped, so no piece is empty: a 10-byte body with splits 4, 4, 20 gives bytes 0-3
// and 4-9. An empty body gives no pieces.
std::vector<std::string> pieces_of(const Script& script) {
  std::vector<std::string> pieces;
  size_t from = 0;
  for (size_t end : script.splits) {
    end = std::min(end, script.body.size());
    if (end <= from) continue;
    pieces.push_back(script.body.substr(from, end - from));
    from = end;
  }
  if (from < script.body.size()) pieces.push_back(script.body.substr(from));
  return pieces;
}

}  // namespace

std::string ai_fixture(std::string_view name) {
  const std::string path = std::string(QY_AI_FIXTURES) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("no fixture " + path);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

Script Script::transcript(std::string_view name) {
  Script s;
  s.body = ai_fixture(std::string(name) + ".sse");
  return s;
}

Script Script::json(int status, std::string body) {
  Script s;
  s.status = status;
  s.content_type = "application/json";
  s.body = std::move(body);
  return s;
}

struct Scripted::Shared {
  Gate head_gate;
  Gate body_gate;
  std::mutex mu;
  std::condition_variable cv;
  bool released = false;
};

namespace {

void serve(const std::shared_ptr<Scripted::Shared>& shared, const Script& script,
           httplib::Response& res);

}  // namespace

Scripted::Scripted(Server& server) : server_(server), shared_(std::make_shared<Shared>()) {}

Scripted::~Scripted() {
  release();
}

Gate& Scripted::head_gate() {
  return shared_->head_gate;
}

Gate& Scripted::body_gate() {
  return shared_->body_gate;
}

void Scripted::release() {
  {
    // Set under the lock, so a hanging answer cannot miss the change between testing the flag and
    // going to sleep. The flag stays set and the gates stay open, so answers served after this do
    // not wait either.
    std::lock_guard lock(shared_->mu);
    shared_->released = true;
  }
  shared_->cv.notify_all();
  shared_->head_gate.open();
  shared_->body_gate.open();
}

void Scripted::answer(const std::string& method, const std::string& path, Script script) {
  server_.route(method, path,
                [shared = shared_, script](const httplib::Request&, httplib::Response& res) {
                  serve(shared, script, res);
                });
}

namespace {

void serve(const std::shared_ptr<Scripted::Shared>& shared, const Script& script,
           httplib::Response& res) {
  if (script.hold_head) shared->head_gate.pass(kLongest);
  res.status = script.status;
  for (const auto& [name, value] : script.headers) res.set_header(name, value);
  // httplib calls the lambda after serve() has returned, so it captures copies of the script and
  // its pieces, and its own share of the gates.
  res.set_chunked_content_provider(
      script.content_type,
      [shared, script, pieces = pieces_of(script)](size_t, httplib::DataSink& sink) {
        for (size_t i = 0; i < pieces.size(); ++i) {
          if (i > 0 && script.pause.count() > 0) std::this_thread::sleep_for(script.pause);
          // gate_after counts the pieces already sent: 0 waits before the first, 1 between the
          // first and the second. When it is unset it equals no index.
          if (script.gate_after == i) shared->body_gate.pass(kLongest);
          if (!sink.write(pieces[i].data(), pieces[i].size())) return false;
        }
        // The loop ends before it reaches a count equal to or above the number of pieces. With two
        // pieces, a gate_after of 2 waits here, after all the bytes but before the ending; a
        // script with an empty body also waits here.
        if (script.gate_after && *script.gate_after >= pieces.size()) {
          shared->body_gate.pass(kLongest);
        }
        // done() sends the closing chunk, so the client sees a whole body. Returning false makes
        // httplib drop the connection without that chunk, which the client sees as an answer
        // broken off.
        switch (script.end) {
          case Script::End::Complete:
            sink.done();
            return true;
          case Script::End::Close:
            return false;
          case Script::End::Hang: {
            std::unique_lock lock(shared->mu);
            shared->cv.wait_for(lock, kLongest, [&] { return shared->released; });
            return false;
          }
        }
        return false;
      });
}

}  // namespace

FakeProvider::FakeProvider(Server::Scheme scheme) : server_(scheme), scripted_(server_) {}

FakeProvider::~FakeProvider() {
  // Hanging answers end before the server waits for its workers.
  scripted_.release();
  server_.stop();
}

std::string FakeProvider::prefix(std::string_view provider) {
  if (provider == "openai") return "/openai/v1";
  if (provider == "anthropic") return "/anthropic/v1";
  if (provider == "gemini") return "/gemini/v1beta";
  if (provider == "openrouter") return "/openrouter/api/v1";
  throw std::invalid_argument("no such provider");
}

std::string FakeProvider::base(std::string_view provider) const {
  return server_.url() + prefix(provider);
}

void FakeProvider::answer(std::string_view provider, const std::string& method,
                          const std::string& path, Script script) {
  scripted_.answer(method, prefix(provider) + path, std::move(script));
}

}  // namespace fakes

#pragma once
// A fake web service on 127.0.0.1 (plain HTTP, or HTTPS with the throw-away
// test CA) on a port the system chooses: a route table a test scripts, and a
// log of every request it received, in order.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fakes {

using namespace std::chrono_literals;

// One counter for everything the fakes record, so that a test can tell what
// happened first across services and the browser.
uint64_t next_seq();

struct Logged {
  uint64_t seq = 0;
  std::string method;
  std::string path;    // without the query
  std::string target;  // as sent, query included
  httplib::Headers headers;
  std::string body;

  // The value of a header, none when absent (names without regard to case).
  std::optional<std::string> header(const std::string& name) const;
};

class Server {
 public:
  enum class Scheme { Http, Https };
  // Which of the test CA's certificates an HTTPS server shows: the one for
  // 127.0.0.1 and localhost, or the one for the production host names.
  enum class Names { Loopback, Production };
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit Server(Scheme scheme = Scheme::Http, Names names = Names::Loopback);
  ~Server();
  Server(const Server&) = delete;

  // Stops listening and waits for every request still being answered. A
  // fake whose handlers read its own members calls this first in its
  // destructor: those members go before the server would otherwise stop.
  // Calling it again does nothing.
  void stop();
  Server& operator=(const Server&) = delete;

  // Answers `method` requests for exactly `path` (the query is not part of
  // it); a later route for the same pair replaces the earlier. Anything
  // without a route gets 404.
  void route(const std::string& method, const std::string& path, Handler handler);

  // Called for every request once its head is read, before its body: a
  // body the server cannot read (a gzip body that does not inflate) never
  // reaches a route. Each hook added is kept; they run in the order added,
  // so fakes that share one server each see every request.
  void on_arrival(std::function<void(const httplib::Request&)> hook);

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://..."
  std::string url() const;
  // The same server named by host name.
  std::string localhost_url() const;

  std::vector<Logged> log() const;
  std::vector<Logged> log_of(const std::string& path) const;

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  Scheme scheme_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  mutable std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Handler> routes_;
  std::vector<std::function<void(const httplib::Request&)>> arrival_;
  std::vector<Logged> log_;
};

// A gate a handler waits at until the test opens it (or its deadline ends
// the wait, so a forgotten gate never hangs a suite).
class Gate {
 public:
  // Called by the handler: says it arrived, then waits.
  void pass(std::chrono::milliseconds limit = 30s);
  // Waits until a handler arrived; false on the deadline.
  bool arrived(std::chrono::milliseconds limit = 10s);
  void open();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool arrived_ = false;
  bool open_ = false;
};

}  // namespace fakes

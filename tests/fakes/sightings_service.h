#pragma once
// The maker's web service as the sightings collector meets it: the service
// flags, the batch upload with its receipts, the wanted list, the known
// lists and the collector policy (the feeds' fallback paths), and the trophy
// cabinet upload. Each route answers from a queue the test scripts, then
// from its defaults: every capability flag true, an automatic receipt for
// every batch, and a cabinet answer that counts the trophies of a full
// upload and asks for the full cabinet after a probe whose digest it has
// not stored. Batches are kept in a ledger by their batch id, as the real
// service recognises a batch sent again.
//
// Every request is logged with its decoded body. A request to the service
// without the bearer token or the version header, a feed request with
// either, or a POST whose body is not gzip-compressed JSON is a protocol
// error: it fails the test when the fake goes away.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fakes/server.h"
#include "json/json.h"

namespace fakes {

class FakeSightings {
 public:
  enum class Route {
    Flags,       // GET  /api/app/sightings
    Batch,       // POST /api/app/sightings
    Wanted,      // GET  /api/app/sightings/wanted
    Known,       // GET  /api/app/sightings/known?build=&locale=
    Policy,      // GET  /api/app/collector-policy
    Collection,  // POST /api/app/collection
  };

  // A scripted body, or none: the route's default (for a batch: the
  // automatic receipt, which applies the batch). Not a std::optional, which
  // g++ 12 wrongly finds uninitialised in tables of replies.
  class Body {
   public:
    Body() = default;
    Body(std::string text) : text_(std::move(text)), set_(true) {}
    Body(const char* text) : Body(std::string(text)) {}
    explicit operator bool() const { return set_; }
    const std::string& operator*() const { return text_; }

   private:
    std::string text_;
    bool set_ = false;
  };

  // One scripted answer.
  struct Reply {
    int status = 200;
    // Sent as it is.
    Body body;
    // Waited before answering.
    std::chrono::milliseconds delay{0};
    // Waits until the test calls release().
    bool hold = false;
    // A lost answer: the batch is applied, then the answer never comes in
    // the client's time (the fake stalls until it goes away).
    bool lost = false;
  };

  // How the automatic receipt is written.
  enum class Form { Object, Array };

  struct Seen {
    std::string method;
    std::string path;
    std::string query;
    std::optional<std::string> authorization;
    std::optional<std::string> version;  // X-Quillory-Version
    std::optional<std::string> content_type;
    std::optional<std::string> content_encoding;
    std::string body;  // inflated when the request says gzip
  };

  // On a server of its own.
  FakeSightings();
  // On `on`, beside the routes another fake has there: the maker's whole
  // site in one place. It stops `on` when it goes away, since the routes
  // read this fake; `on` must outlive it.
  explicit FakeSightings(Server& on);
  ~FakeSightings();
  FakeSightings(const FakeSightings&) = delete;
  FakeSightings& operator=(const FakeSightings&) = delete;

  // "http://127.0.0.1:<port>": the site of a relay built directly. Feeds go
  // to site + path, as for every site but the production one.
  std::string site() const { return server_->url(); }
  Server& server() { return *server_; }

  // Appends an answer to the route's queue.
  void script(Route route, Reply reply);
  // The defaults when a queue is empty.
  void flags(json::Value flags);
  void wanted(json::Value answer);
  void known(const std::string& build, const std::string& locale, json::Value ids);
  void policy(json::Value answer);
  // The automatic receipt refuses the facts this picks.
  void refuse(std::function<bool(const json::Value& fact)> pick);
  void receipt_form(Form form);

  // Opens every held answer, now and later.
  void release();
  // Waits until a held answer is waiting; false on the deadline.
  bool held(std::chrono::milliseconds limit = 10s);

  std::vector<Seen> requests() const;
  std::vector<Seen> requests(Route route) const;
  // Waits until at least n requests of the route came in; false on the
  // deadline.
  bool wait_requests(Route route, size_t n, std::chrono::milliseconds limit = 10s);

  // The ledger. The (install, fact) pairs the first post of a batch id
  // accepted; batch ids in the order first applied; posts of an applied
  // batch id again.
  std::vector<std::pair<std::string, json::Value>> accepted(const std::string& batch_id) const;
  std::vector<std::pair<std::string, json::Value>> accepted() const;
  std::vector<std::string> batches() const;
  size_t duplicates() const;

  // The protocol errors so far, taken out, for a test that provokes them.
  std::vector<std::string> take_problems();

 private:
  struct Entry {
    std::string receipt;
    std::vector<std::pair<std::string, json::Value>> accepted;
  };

  FakeSightings(std::unique_ptr<Server> own, Server* on);
  void handle(Route route, const httplib::Request& req, httplib::Response& res);
  // Notes what is wrong with a request (under the lock).
  void check(Route route, const Seen& seen);
  std::string default_body(Route route, const httplib::Request& req) const;
  std::string receive(const json::Value& batch);
  std::string cabinet(const json::Value& body);
  // Waits until `until` holds or the fake closes; false on the deadline.
  template <class P>
  bool wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit, P until);

  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool closing_ = false;
  bool released_ = false;
  size_t holding_ = 0;
  std::map<Route, std::vector<Reply>> queues_;
  json::Value flags_;
  json::Value wanted_;
  json::Value policy_;
  std::map<std::string, json::Value> known_;
  std::function<bool(const json::Value&)> refuse_;
  Form form_ = Form::Object;
  std::vector<std::pair<Route, Seen>> log_;
  std::map<std::string, Entry> ledger_;
  // Install id -> the digest and trophy count of its last full cabinet.
  std::map<std::string, std::pair<std::string, int64_t>> cabinets_;
  std::vector<std::string> order_;
  size_t duplicates_ = 0;
  std::vector<std::string> problems_;
  size_t gzip_arrived_ = 0;
  size_t gzip_routed_ = 0;
  // The server made for this fake, if any.
  std::unique_ptr<Server> own_;
  // Where the routes are; stopped first when the fake goes away.
  Server* server_ = nullptr;
};

}  // namespace fakes

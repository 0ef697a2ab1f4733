/*
 * Plays a web service inside the test process and records what the client under test sends it.
 * Each request is turned into a Seen record, checked against the header rules, logged, and then
 * answered from a scripted reply, the batch ledger, the stored cabinets or a default. Handlers and
 * the test share the queues, defaults, log and ledger under mu_, while cv_ wakes waiters for new
 * requests, holds, release and closing. Scripts and defaults have to be in place before the
 * request they are meant for. Broken rules do not change an answer; they pile up until
 * take_problems() or the destructor collects them.
 */
#include "fakes/sightings_service.h"

#include <gtest/gtest.h>

#include <thread>

namespace fakes {

namespace {

using Route = FakeSightings::Route;

bool is_feed(Route r) {
  return r == Route::Known || r == Route::Policy;
}

bool is_post(Route r) {
  return r == Route::Batch || r == Route::Collection;
}

const char* name_of(Route r) {
  switch (r) {
    case Route::Flags:
      return "GET /api/app/sightings";
    case Route::Batch:
      return "POST /api/app/sightings";
    case Route::Wanted:
      return "GET /api/app/sightings/wanted";
    case Route::Known:
      return "GET /api/app/sightings/known";
    case Route::Policy:
      return "GET /api/app/collector-policy";
    case Route::Collection:
      return "POST /api/app/collection";
  }
  return "?";
}

// Keeps an absent header apart from an empty one. check() relies on this: on a feed even an empty
// Authorization header counts as sent.
std::optional<std::string> header(const httplib::Request& req, const char* name) {
  if (!req.has_header(name)) return std::nullopt;
  return req.get_header_value(name);
}

}  // namespace

FakeSightings::FakeSightings() : FakeSightings(std::make_unique<Server>(), nullptr) {}

FakeSightings::FakeSightings(Server& on) : FakeSightings(nullptr, &on) {}

// Both public constructors end here with exactly one of `own` and `on` set. own_ is declared
// before server_, so it already holds the server when own_.get() is read; that member order must
// stay.
FakeSightings::FakeSightings(std::unique_ptr<Server> own, Server* on)
    : flags_(json::Value::object(
          {{"discoveries", true}, {"enabled", true}, {"firstDrop", true}, {"receipts", true}})),
      wanted_(json::Value::object({{"items", json::Value::array({})}})),
      policy_(json::Value::empty_object()),
      own_(std::move(own)),
      server_(on != nullptr ? on : own_.get()) {
  const std::pair<Route, std::pair<const char*, const char*>> routes[] = {
      {Route::Flags, {"GET", "/api/app/sightings"}},
      {Route::Batch, {"POST", "/api/app/sightings"}},
      {Route::Wanted, {"GET", "/api/app/sightings/wanted"}},
      {Route::Known, {"GET", "/api/app/sightings/known"}},
      {Route::Policy, {"GET", "/api/app/collector-policy"}},
      {Route::Collection, {"POST", "/api/app/collection"}},
  };
  for (const auto& [route, where] : routes) {
    // The route is captured by value because the table is gone when the constructor returns.
    server_->route(
        where.first, where.second,
        [this, r = route](const httplib::Request& q, httplib::Response& s) { handle(r, q, s); });
  }
  // The server inflates a gzip body before a route sees it; one that does
  // not inflate is refused without reaching a route. Counting the gzip
  // posts that arrive against those that reach a route finds them.
  server_->on_arrival([this](const httplib::Request& req) {
    if (req.method != "POST" || req.get_header_value("Content-Encoding") != "gzip") return;
    // A shared server may carry other gzip posts; counting them would upset the difference
    // take_problems() works out.
    if (req.path != "/api/app/sightings" && req.path != "/api/app/collection") return;
    std::lock_guard lock(mu_);
    ++gzip_arrived_;
  });
}

// Closing is announced first, so that handlers asleep in wait() return instead of sitting out a
// stall of up to 60 seconds. The lock is dropped before stop() because those handlers need it to
// finish. Problems are read after the stop, so late ones still fail the test.
FakeSightings::~FakeSightings() {
  {
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  cv_.notify_all();
  server_->stop();
  for (const std::string& p : take_problems()) ADD_FAILURE() << "sightings service: " << p;
}

// The lock is given up while asleep, so other requests go on meanwhile. Closing wins over a
// condition that holds: the result is then false. With a predicate that is always false this is a
// sleep that closing can cut short.
template <class P>
bool FakeSightings::wait(std::unique_lock<std::mutex>& lock, std::chrono::milliseconds limit,
                         P until) {
  return cv_.wait_for(lock, limit, [&] { return closing_ || until(); }) && !closing_;
}

void FakeSightings::script(Route route, Reply reply) {
  std::lock_guard lock(mu_);
  queues_[route].push_back(std::move(reply));
}

void FakeSightings::flags(json::Value flags) {
  std::lock_guard lock(mu_);
  flags_ = std::move(flags);
}

void FakeSightings::wanted(json::Value answer) {
  std::lock_guard lock(mu_);
  wanted_ = std::move(answer);
}

void FakeSightings::known(const std::string& build, const std::string& locale, json::Value ids) {
  std::lock_guard lock(mu_);
  // The key has the form default_body() builds from the query: build "100" and locale "de" give
  // "100:de".
  known_[build + ":" + locale] = std::move(ids);
}

void FakeSightings::policy(json::Value answer) {
  std::lock_guard lock(mu_);
  policy_ = std::move(answer);
}

void FakeSightings::refuse(std::function<bool(const json::Value&)> pick) {
  std::lock_guard lock(mu_);
  refuse_ = std::move(pick);
}

void FakeSightings::receipt_form(Form form) {
  std::lock_guard lock(mu_);
  form_ = form;
}

void FakeSightings::release() {
  {
    // Set under the lock, so that a handler about to sleep cannot miss the wake-up.
    std::lock_guard lock(mu_);
    released_ = true;
  }
  cv_.notify_all();
}

// A hold reached after release() raises and lowers holding_ without giving up the lock, so it is
// not seen here.
bool FakeSightings::held(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return wait(lock, limit, [&] { return holding_ > 0; });
}

std::vector<FakeSightings::Seen> FakeSightings::requests() const {
  std::lock_guard lock(mu_);
  std::vector<Seen> out;
  for (const auto& [route, seen] : log_) out.push_back(seen);
  return out;
}

std::vector<FakeSightings::Seen> FakeSightings::requests(Route route) const {
  std::lock_guard lock(mu_);
  std::vector<Seen> out;
  for (const auto& [r, seen] : log_) {
    if (r == route) out.push_back(seen);
  }
  return out;
}

// Requests logged before the call count too: with two in the log, n = 3 waits for one more.
bool FakeSightings::wait_requests(Route route, size_t n, std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return wait(lock, limit, [&] {
    size_t count = 0;
    for (const auto& [r, seen] : log_) count += r == route ? 1 : 0;
    return count >= n;
  });
}

std::vector<std::pair<std::string, json::Value>> FakeSightings::accepted(
    const std::string& batch_id) const {
  std::lock_guard lock(mu_);
  const auto it = ledger_.find(batch_id);
  // An unknown id looks the same as a batch whose facts were all refused; batches() tells them
  // apart.
  if (it == ledger_.end()) return {};
  return it->second.accepted;
}

std::vector<std::pair<std::string, json::Value>> FakeSightings::accepted() const {
  std::lock_guard lock(mu_);
  std::vector<std::pair<std::string, json::Value>> out;
  // order_ gives the order of arrival, where the ledger itself is sorted by id. at() finds each id
  // because receive() adds to both under one lock.
  for (const std::string& id : order_) {
    const auto& rows = ledger_.at(id).accepted;
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

std::vector<std::string> FakeSightings::batches() const {
  std::lock_guard lock(mu_);
  return order_;
}

size_t FakeSightings::duplicates() const {
  std::lock_guard lock(mu_);
  return duplicates_;
}

// With 3 gzip posts arrived and 2 routed, one is reported. A post still on its way to its handler
// would count as well, so call this once the requests are answered. The comparison keeps the
// unsigned subtraction from wrapping, and the reset keeps a difference from being reported twice.
std::vector<std::string> FakeSightings::take_problems() {
  std::lock_guard lock(mu_);
  if (gzip_arrived_ > gzip_routed_) {
    problems_.push_back(std::to_string(gzip_arrived_ - gzip_routed_) +
                        " gzip bodies that do not inflate");
  }
  gzip_arrived_ = gzip_routed_ = 0;
  return std::exchange(problems_, {});
}

void FakeSightings::check(Route route, const Seen& seen) {
  auto problem = [&](std::string what) {
    problems_.push_back(std::string(name_of(route)) + ": " + what);
  };
  if (is_feed(route)) {
    if (seen.authorization) problem("a feed request with a bearer token");
    if (seen.version) problem("a feed request with the version header");
  } else {
    // "Bearer " is 7 characters long, so a size of 7 means an empty token.
    if (!seen.authorization || !seen.authorization->starts_with("Bearer ") ||
        seen.authorization->size() == 7)
      problem("no bearer token");
    if (!seen.version || seen.version->empty()) problem("no version header");
  }
  if (!is_post(route)) return;
  if (seen.content_type != "application/json") problem("Content-Type is not application/json");
  if (seen.content_encoding != "gzip") problem("Content-Encoding is not gzip");
}

// Applies a batch once. A known id gets its stored receipt back word for word, and the facts of
// the repeated post are not looked at. Of three facts with the second refused, the receipt says 2
// accepted, 1 rejected, rejected indexes [1].
std::string FakeSightings::receive(const json::Value& batch) {
  const std::string id(batch["batchId"].as_string().value_or(""));
  if (const auto it = ledger_.find(id); it != ledger_.end()) {
    ++duplicates_;
    return it->second.receipt;
  }
  Entry entry;
  std::vector<json::Value> refused;
  const std::string install(batch["install"].as_string().value_or(""));
  const auto facts = batch["facts"].as_array();
  for (size_t i = 0; i < facts.size(); ++i) {
    // The predicate runs with mu_ held, so it must not call back into this fake.
    if (refuse_ && refuse_(facts[i])) {
      refused.push_back(json::Value(static_cast<int64_t>(i)));
    } else {
      entry.accepted.emplace_back(install, facts[i]);
    }
  }
  const auto accepted = static_cast<int64_t>(entry.accepted.size());
  const auto rejected = static_cast<int64_t>(refused.size());
  json::Value indexes = json::Value::array(std::move(refused));
  // Written once and stored, so a later receipt_form() does not change the answer to a repeated
  // batch.
  entry.receipt =
      form_ == Form::Array
          ? json::to_string(json::Value::array({json::Value(id), accepted, rejected, indexes}))
          : json::to_string(json::Value::object({{"accepted", accepted},
                                                 {"batchId", json::Value(id)},
                                                 {"rejected", rejected},
                                                 {"rejectedIndexes", indexes}}));
  order_.push_back(id);
  return ledger_.emplace(id, std::move(entry)).first->second.receipt;
}

// After a full upload with digest "a" and 5 trophies, a probe with "a" is told 5 and no upload,
// while a probe with "b" is asked to upload. Probes store nothing; a full upload replaces the
// install's earlier entry.
std::string FakeSightings::cabinet(const json::Value& body) {
  const std::string install(body["install"].as_string().value_or(""));
  const std::string digest(body["digest"].as_string().value_or(""));
  if (body["probe"].as_bool() == true) {
    const auto it = cabinets_.find(install);
    if (it == cabinets_.end() || it->second.first != digest) return R"({"upload":true})";
    return json::to_string(
        json::Value::object({{"trophies", it->second.second}, {"upload", false}}));
  }
  const auto trophies = static_cast<int64_t>(body["trophies"].size());
  cabinets_[install] = {digest, trophies};
  return json::to_string(json::Value::object({{"trophies", trophies}}));
}

std::string FakeSightings::default_body(Route route, const httplib::Request& req) const {
  switch (route) {
    case Route::Flags:
      return json::to_string(flags_);
    case Route::Wanted:
      return json::to_string(wanted_);
    case Route::Known: {
      const auto it =
          known_.find(req.get_param_value("build") + ":" + req.get_param_value("locale"));
      return it == known_.end() ? "[]" : json::to_string(it->second);
    }
    case Route::Policy:
      return json::to_string(policy_);
    // Posts come here when a status other than 200 is scripted without a body, or when a
    // collection body could not be read.
    case Route::Batch:
    case Route::Collection:
      return "{}";
  }
  return "{}";
}

// The lock is held from the check to the answer except while wait() sleeps. A test woken by
// wait_requests() therefore finds the batch already applied, and delays, holds and lost answers
// all come after that point.
void FakeSightings::handle(Route route, const httplib::Request& req, httplib::Response& res) {
  Seen seen{.method = req.method,
            .path = req.path,
            .query = req.target.find('?') == std::string::npos
                         ? std::string()
                         : req.target.substr(req.target.find('?') + 1),
            .authorization = header(req, "Authorization"),
            .version = header(req, "X-Quillory-Version"),
            .content_type = header(req, "Content-Type"),
            .content_encoding = header(req, "Content-Encoding"),
            .body = req.body};
  std::unique_lock lock(mu_);
  check(route, seen);
  std::optional<json::Value> body;
  // Without gzip the body is not parsed, so an unscripted batch is answered with 400.
  if (is_post(route) && seen.content_encoding == "gzip") {
    // The server has inflated it.
    ++gzip_routed_;
    if (auto parsed = json::parse(req.body)) {
      body = std::move(*parsed);
    } else {
      problems_.push_back(std::string(name_of(route)) + ": a gzip body that is no JSON");
    }
  }
  log_.emplace_back(route, seen);
  cv_.notify_all();

  // An empty queue leaves the plain reply: status 200 and no body, which selects the automatic
  // answers below.
  Reply reply;
  if (auto& queue = queues_[route]; !queue.empty()) {
    reply = std::move(queue.front());
    queue.erase(queue.begin());
  }
  std::string text;
  // A scripted body, or a status other than 200, bypasses the ledger. A batch sent again after a
  // scripted 500 is thus applied as new, not counted as a duplicate.
  if (reply.body) {
    text = *reply.body;
  } else if (route == Route::Batch && reply.status == 200) {
    text = body ? receive(*body) : R"({"error":{"code":"unreadable_body"}})";
    if (!body) reply.status = 400;
  } else if (route == Route::Collection && reply.status == 200 && body) {
    text = cabinet(*body);
  } else {
    text = default_body(route, req);
  }

  if (reply.delay.count() > 0) wait(lock, reply.delay, [] { return false; });
  if (reply.hold) {
    ++holding_;
    cv_.notify_all();
    // The limit lets a test that never calls release() run on; the answer is then sent anyway.
    wait(lock, 30s, [&] { return released_; });
    --holding_;
  }
  // Longer than any client time-out a test sets; the fake's end cuts it short.
  if (reply.lost) wait(lock, 60s, [] { return false; });
  res.status = reply.status;
  res.set_content(text, "application/json");
}

}  // namespace fakes

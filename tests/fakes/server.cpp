/*
 * Runs an httplib server on a thread of its own and sends requests through one table of scripted
 * routes. The constructor installs the catch-all handlers, binds a port and returns once the
 * server runs; dispatch() then logs a request and calls the handler for its method and path. mu_
 * guards the routes, hooks and log, which the test and the server's workers share. A Gate lets a
 * test and a handler wait for each other.
 */
#include "fakes/server.h"

#include <stdexcept>

#include "fakes/test_ca.h"

namespace fakes {

// The first number is 1, and the atomic keeps two threads from getting the same one.
uint64_t next_seq() {
  static std::atomic<uint64_t> seq{0};
  return ++seq;
}

std::optional<std::string> Logged::header(const std::string& name) const {
  auto it = headers.find(name);  // httplib compares header names without case
  if (it == headers.end()) return std::nullopt;
  return it->second;
}

Server::Server(Scheme scheme, Names names) : scheme_(scheme) {
  if (scheme == Scheme::Https) {
    const auto& ca = TestCa::get();
    const bool production = names == Names::Production;
    server_ =
        std::make_unique<httplib::SSLServer>(production ? ca.production_cert() : ca.server_cert(),
                                             production ? ca.production_key() : ca.server_key());
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
  auto handler = [this](const httplib::Request& req, httplib::Response& res) {
    dispatch(req, res);
  };
  // Every request goes through the route table, after httplib has read its
  // body, so the log holds bodies too.
  server_->Get(".*", handler);
  server_->Post(".*", handler);
  server_->Put(".*", handler);
  server_->Delete(".*", handler);
  server_->Patch(".*", handler);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response&) {
    // The hooks are copied under the lock and run outside it, so a hook may call route() or log()
    // without a deadlock. Unhandled lets httplib go on to the body and the catch-all handlers.
    std::vector<std::function<void(const httplib::Request&)>> hooks;
    {
      std::lock_guard lock(mu_);
      hooks = arrival_;
    }
    for (const auto& hook : hooks) hook(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  // An idle kept-alive connection is given up after one second, so it holds a worker only briefly.
  server_->set_keep_alive_timeout(1);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Ready once it runs; tests connect right away.
  while (!server_->is_running()) std::this_thread::sleep_for(1ms);
}

Server::~Server() {
  stop();
}

void Server::stop() {
  server_->stop();
  // After the first call the thread is no longer joinable, and joining it again would throw. The
  // destructor relies on this when a fake has already called stop().
  if (thread_.joinable()) thread_.join();
}

void Server::route(const std::string& method, const std::string& path, Handler handler) {
  std::lock_guard lock(mu_);
  routes_[{method, path}] = std::move(handler);
}

void Server::on_arrival(std::function<void(const httplib::Request&)> hook) {
  std::lock_guard lock(mu_);
  arrival_.push_back(std::move(hook));
}

std::string Server::url() const {
  return (scheme_ == Scheme::Https ? "https://127.0.0.1:" : "http://127.0.0.1:") +
         std::to_string(port_);
}

std::string Server::localhost_url() const {
  return (scheme_ == Scheme::Https ? "https://localhost:" : "http://localhost:") +
         std::to_string(port_);
}

std::vector<Logged> Server::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::vector<Logged> Server::log_of(const std::string& path) const {
  std::vector<Logged> out;
  // log() returns a copy, so the filtering runs without holding the lock.
  for (auto& l : log()) {
    if (l.path == path) out.push_back(l);
  }
  return out;
}

void Server::dispatch(const httplib::Request& req, httplib::Response& res) {
  Handler handler;
  {
    std::lock_guard lock(mu_);
    // The number is drawn under the same lock as the append, so the log's order agrees with seq
    // even when workers race.
    log_.push_back({.seq = next_seq(),
                    .method = req.method,
                    .path = req.path,
                    .target = req.target,
                    .headers = req.headers,
                    .body = req.body});
    auto it = routes_.find({req.method, req.path});
    // Copied out so that it runs with the lock released. A handler waiting at a gate then holds up
    // neither other requests nor a test that reads the log, and its route can be replaced
    // meanwhile.
    if (it != routes_.end()) handler = it->second;
  }
  if (!handler) {
    res.status = 404;
    res.set_content("no route", "text/plain");
    return;
  }
  handler(req, res);
}

// Both flags stay set once set, so it does not matter which side comes first: after open(), later
// calls return at once. A wait that runs out returns just like one that was let through, so the
// handler cannot tell the two apart.
void Gate::pass(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  arrived_ = true;
  cv_.notify_all();
  cv_.wait_for(lock, limit, [&] { return open_; });
}

// Stays true after the first arrival, so it cannot be used to wait for a second handler at the
// same gate.
bool Gate::arrived(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return arrived_; });
}

void Gate::open() {
  std::lock_guard lock(mu_);
  open_ = true;
  cv_.notify_all();
}

}  // namespace fakes

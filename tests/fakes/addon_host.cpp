/*
 * Scripts the answers of an HTTPS server for download tests, next to a plain HTTP server that
 * tests script themselves. Each scripting method registers a GET route whose handler owns its
 * bytes or text, so the caller's strings need not outlive the call. A hook run as a request
 * arrives makes it wait if the test holds its path at a gate.
 */
#include "fakes/addon_host.h"

#include <fmt/format.h>

#include <algorithm>

#include "config/config.h"
#include "crypto/crypto.h"
#include "fakes/test_ca.h"

namespace fakes {

FakeAddonHost::FakeAddonHost()
    : https_(Server::Scheme::Https, Server::Names::Production), http_(Server::Scheme::Http) {
  https_.on_arrival([this](const httplib::Request& req) {
    Gate* gate = nullptr;
    {
      // The lock covers only the lookup: pass() may block until the test acts, and hold() and
      // other requests need the mutex meanwhile. The pointer stays good because gates are never
      // removed from the map.
      std::lock_guard lock(gates_mu_);
      if (auto it = gates_.find(req.path); it != gates_.end()) gate = it->second.get();
    }
    if (gate != nullptr) gate->pass();
  });
}

Gate& FakeAddonHost::hold(const std::string& path) {
  std::lock_guard lock(gates_mu_);
  // A second hold() on the same path returns the same gate.
  auto& gate = gates_[path];
  if (!gate) gate = std::make_unique<Gate>();
  return *gate;
}

net::ClientOptions FakeAddonHost::client_options() const {
  return {
      .user_agent = std::string(config::USER_AGENT),
      .connect_timeout = std::chrono::seconds(15),
      .ca_file = TestCa::get().ca_file(),
      .connect_to = {{.host = "", .port = 443, .to_host = "127.0.0.1", .to_port = https_.port()}}};
}

std::string FakeAddonHost::plain_url(const std::string& path) const {
  return http_.url() + path;
}

void FakeAddonHost::file(const std::string& path, std::string bytes) {
  https_.route("GET", path,
               [bytes = std::move(bytes)](const httplib::Request&, httplib::Response& res) {
                 res.set_content(bytes, "application/octet-stream");
               });
}

std::string FakeAddonHost::blob(const std::string& bytes) {
  const std::string path = "/files/" + crypto::sha256_hex(bytes);
  file(path, bytes);
  return path;
}

void FakeAddonHost::status(const std::string& path, int code, std::string body) {
  https_.route("GET", path,
               [code, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
                 res.status = code;
                 res.set_content(body, "text/plain");
               });
}

void FakeAddonHost::redirect(const std::string& path, std::string to, int code) {
  https_.route("GET", path,
               [code, to = std::move(to)](const httplib::Request&, httplib::Response& res) {
                 res.set_redirect(to, code);
               });
}

void FakeAddonHost::redirect_chain(const std::string& path, int hops, const std::string& to) {
  std::string from = path;
  // With hops = 3, `path` leads to /hop/1, that to /hop/2, and that to `to`. With hops = 1 the
  // loop is skipped and `path` redirects straight to `to`.
  for (int n = 1; n < hops; ++n) {
    const std::string hop = fmt::format("/hop/{}", n);
    redirect(from, fmt::format("https://r{}.{}{}", n, config::MAKER_DOMAIN, hop));
    from = hop;
  }
  redirect(from, to);
}

void FakeAddonHost::lying_length(const std::string& path, uint64_t declared, std::string body) {
  https_.route("GET", path,
               [declared, body = std::move(body)](const httplib::Request&, httplib::Response& res) {
                 res.set_content_provider(
                     declared, "application/octet-stream",
                     [body](size_t offset, size_t length, httplib::DataSink& sink) {
                       if (offset >= body.size()) return false;  // ends the connection early
                       const size_t n = std::min(length, body.size() - offset);
                       sink.write(body.data() + offset, n);
                       return true;
                     });
               });
}

void FakeAddonHost::chunked(const std::string& path, std::string body) {
  https_.route(
      "GET", path, [body = std::move(body)](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider(
            "application/octet-stream", [body](size_t offset, httplib::DataSink& sink) {
              // A body of 10000 bytes goes out as 4096, 4096 and 1808, then done() ends it; an
              // empty body ends at the first call.
              if (offset >= body.size()) {
                sink.done();
              } else {
                sink.write(body.data() + offset, std::min<size_t>(4096, body.size() - offset));
              }
              return true;
            });
      });
}

}  // namespace fakes

#pragma once
// The maker's download host as the addon manager meets it, with the maker's
// web service and the two public storage hosts: one HTTPS server showing
// the test CA's certificate for the production host names, reached by a
// download client whose connect-to map sends every host on port 443 to it;
// and one plain HTTP server for an address given in QUILLORY_ADDONS_URL.
// Answers are scripted per path (every host name reaches the same routes;
// the log's Host header tells them apart); every request is logged, and a
// test may hold the requests for a path at a gate.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fakes/server.h"
#include "net/net.h"

namespace fakes {

class FakeAddonHost {
 public:
  FakeAddonHost();

  Server& https() { return https_; }
  Server& http() { return http_; }

  // A download client's options that reach https() for every host name
  // on port 443 and trust the test CA.
  net::ClientOptions client_options() const;
  // "http://127.0.0.1:<port><path>" on the plain server.
  std::string plain_url(const std::string& path) const;

  // 200 with the bytes and their length.
  void file(const std::string& path, std::string bytes);
  // The bytes under "/files/<sha256>"; returns that path.
  std::string blob(const std::string& bytes);
  void status(const std::string& path, int code, std::string body = "");
  void redirect(const std::string& path, std::string to, int code = 302);
  // Redirects from `path` through `hops - 1` further addresses
  // (https://r<n>.<maker domain>/hop/<n>) to `to`: `hops` redirects in all.
  void redirect_chain(const std::string& path, int hops, const std::string& to);
  // A Content-Length of `declared` with `body` behind it.
  void lying_length(const std::string& path, uint64_t declared, std::string body);
  // The body without a Content-Length, in pieces.
  void chunked(const std::string& path, std::string body);

  // The built-in manifest address's path and the fallback's.
  static constexpr const char* MANIFEST_PATH = "/addons/manifest.json";
  static constexpr const char* FALLBACK_PATH = "/api/app/addons";

  // Holds every request for `path` on the HTTPS server at the returned
  // gate, before it is answered or logged, until the test opens it.
  Gate& hold(const std::string& path);

  std::vector<Logged> log() const { return https_.log(); }
  std::vector<Logged> log_of(const std::string& path) const { return https_.log_of(path); }
  // How many requests for `path` the HTTPS server answered (or is answering).
  size_t count(const std::string& path) const { return log_of(path).size(); }

 private:
  // Before the servers: a held request may still wait at its gate while
  // they stop.
  std::mutex gates_mu_;
  std::map<std::string, std::unique_ptr<Gate>> gates_;
  Server https_;
  Server http_;
};

}  // namespace fakes

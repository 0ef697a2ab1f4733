#pragma once
// The maker's update service as the self-update meets it, over HTTPS with
// the test CA: the release description at both endpoint paths (the download
// host's and the web service's, here one server) and the bundle. What each
// endpoint answers is scripted; every request is in the server's log.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/server.h"

namespace fakes {

class FakeUpdates {
 public:
  enum class Endpoint { Download, Service };
  enum class Answer {
    Offer,        // 200 with the description of the offered release
    NoUpdate,     // 204
    ServerError,  // 500
    Stall,        // no answer until the fake goes (or 30 s pass)
    Raw,          // 200 with the body set by raw()
  };
  // How the description names the bundle.
  enum class Form { Flat, Platforms };

  struct Release {
    std::string version;
    std::string bundle;     // the bytes the bundle address serves
    std::string signature;  // Base64 of a minisign signature file
    Form form = Form::Flat;
  };

  // The endpoints answer for this target, processor and current version.
  FakeUpdates(std::string target, std::string arch, std::string current_version);
  ~FakeUpdates();

  Server& server() { return server_; }
  // The endpoint templates, in the configured order.
  std::vector<std::string> endpoints() const;
  // "Quillory-<version>-<target>-<arch>.gz" under /bundles/.
  std::string bundle_url(const std::string& version) const;

  void answer(Endpoint e, Answer a);
  // Stalled answers go out now (503), and later ones no longer stall.
  void release_stalls();
  void answer_both(Answer a);
  void offer(Release release);
  void raw(std::string body);
  // The bundle is served with one byte flipped.
  void alter_bundle(bool on);
  // The bundle is served in chunks, its length not announced.
  void chunked_bundle(bool on);
  // The bundle's response declares this length, whatever it then sends.
  void declare_length(std::optional<size_t> length);
  // Bundle requests wait at the gate until the test opens it.
  void gate_bundle(bool on);
  Gate& bundle_gate() { return bundle_gate_; }

  int requests(Endpoint e) const;
  int bundle_requests() const;

 private:
  std::string path(Endpoint e) const;
  std::string bundle_path(const std::string& version) const;
  void on_endpoint(Endpoint e, httplib::Response& res);
  void on_bundle(const std::string& version, httplib::Response& res);

  std::string target_, arch_, current_;
  Server server_{Server::Scheme::Https};
  Gate stall_;
  Gate bundle_gate_;
  mutable std::mutex mu_;
  std::map<Endpoint, Answer> answers_;
  std::map<std::string, Release> releases_;  // by version
  std::string offered_;
  std::string raw_;
  bool altered_ = false;
  bool chunked_ = false;
  std::optional<size_t> declared_;
  bool gated_ = false;
};

}  // namespace fakes

/*
 * Serves two update endpoints and the bundles they point to, with answers a test can switch while
 * the server runs. An endpoint request looks up its current answer and, for an offer, describes
 * the offered release with a URL that leads to on_bundle(). Handlers copy the settings they need
 * under mu_ and let go of it before they wait at a gate or answer, so the test can still change
 * settings meanwhile.
 */
#include "fakes/updates.h"

#include <algorithm>
#include <memory>

#include "json/json.h"

namespace fakes {

FakeUpdates::FakeUpdates(std::string target, std::string arch, std::string current_version)
    : target_(std::move(target)), arch_(std::move(arch)), current_(std::move(current_version)) {
  for (Endpoint e : {Endpoint::Download, Endpoint::Service}) {
    // Until offer() is called there is no release to describe, so this answer comes out as 204.
    answers_[e] = Answer::Offer;
    server_.route("GET", path(e),
                  [this, e](const httplib::Request&, httplib::Response& r) { on_endpoint(e, r); });
  }
}

FakeUpdates::~FakeUpdates() {
  // A stalled answer ends now, so the server can stop.
  stall_.open();
  bundle_gate_.open();
  server_.stop();
}

std::string FakeUpdates::path(Endpoint e) const {
  if (e == Endpoint::Download) return "/app/update/" + target_ + "-" + arch_ + ".json";
  return "/api/app/update/" + target_ + "/" + arch_ + "/" + current_;
}

// The doubled braces are literal text for the client to fill in. With target "linux", arch
// "x86_64" and version "1.0.0" the second becomes /api/app/update/linux/x86_64/1.0.0, which is
// what path() registers.
std::vector<std::string> FakeUpdates::endpoints() const {
  return {server_.url() + "/app/update/{{target}}-{{arch}}.json",
          server_.url() + "/api/app/update/{{target}}/{{arch}}/{{current_version}}"};
}

std::string FakeUpdates::bundle_path(const std::string& version) const {
  return "/bundles/Quillory-" + version + "-" + target_ + "-" + arch_ + ".gz";
}

std::string FakeUpdates::bundle_url(const std::string& version) const {
  return server_.url() + bundle_path(version);
}

void FakeUpdates::answer(Endpoint e, Answer a) {
  std::lock_guard lock(mu_);
  answers_[e] = a;
}

void FakeUpdates::release_stalls() {
  stall_.open();
}

void FakeUpdates::answer_both(Answer a) {
  answer(Endpoint::Download, a);
  answer(Endpoint::Service, a);
}

void FakeUpdates::offer(Release release) {
  // Copied first because the release is moved away below. Earlier releases stay in the map, so
  // their bundle URLs go on working; only the offered version changes.
  const std::string version = release.version;
  {
    std::lock_guard lock(mu_);
    offered_ = version;
    releases_[version] = std::move(release);
  }
  server_.route(
      "GET", bundle_path(version),
      [this, version](const httplib::Request&, httplib::Response& r) { on_bundle(version, r); });
}

void FakeUpdates::raw(std::string body) {
  std::lock_guard lock(mu_);
  raw_ = std::move(body);
}

void FakeUpdates::alter_bundle(bool on) {
  std::lock_guard lock(mu_);
  altered_ = on;
}

void FakeUpdates::gate_bundle(bool on) {
  std::lock_guard lock(mu_);
  gated_ = on;
}

void FakeUpdates::declare_length(std::optional<size_t> length) {
  std::lock_guard lock(mu_);
  declared_ = length;
}

void FakeUpdates::chunked_bundle(bool on) {
  std::lock_guard lock(mu_);
  chunked_ = on;
}

// Counted from the server's own log, so mu_ is not needed.
int FakeUpdates::requests(Endpoint e) const {
  return static_cast<int>(server_.log_of(path(e)).size());
}

int FakeUpdates::bundle_requests() const {
  int n = 0;
  for (const auto& l : server_.log()) {
    if (l.path.starts_with("/bundles/")) ++n;
  }
  return n;
}

void FakeUpdates::on_endpoint(Endpoint e, httplib::Response& res) {
  Answer a;
  std::string body;
  {
    std::lock_guard lock(mu_);
    a = answers_[e];
    if (a == Answer::Raw) body = raw_;
    if (a == Answer::Offer) {
      auto it = releases_.find(offered_);
      if (it == releases_.end()) {
        // An offer without a release turns into the plain "no update" answer.
        a = Answer::NoUpdate;
      } else {
        const Release& r = it->second;
        json::Value bundle =
            json::Value::object({{"url", bundle_url(r.version)}, {"signature", r.signature}});
        // The flat form puts URL and signature at the top level; the other nests them under a key
        // such as "linux-x86_64".
        json::Value description =
            r.form == Form::Flat
                ? json::Value::object({{"version", r.version},
                                       {"url", bundle_url(r.version)},
                                       {"signature", r.signature},
                                       {"notes", "Fixes."},
                                       {"pub_date", "2024-05-01T12:00:00Z"}})
                : json::Value::object(
                      {{"version", r.version},
                       {"platforms", json::Value::object({{target_ + "-" + arch_, bundle}})}});
        body = json::to_string(description);
      }
    }
  }
  switch (a) {
    case Answer::NoUpdate:
      res.status = 204;
      return;
    case Answer::ServerError:
      res.status = 500;
      res.set_content("broken", "text/plain");
      return;
    case Answer::Stall:
      // Waits without mu_, since holding it would block answer() and the other handlers. Once the
      // gate opens the client gets a 503, not the offer.
      stall_.pass();
      res.status = 503;
      return;
    case Answer::Offer:
    case Answer::Raw:
      res.set_content(body, "application/json");
      return;
  }
}

void FakeUpdates::on_bundle(const std::string& version, httplib::Response& res) {
  // Shared because the content providers below run after this function has returned and must keep
  // the bytes alive.
  auto bytes = std::make_shared<std::string>();
  bool chunked = false;
  bool gated = false;
  std::optional<size_t> declared;
  {
    std::lock_guard lock(mu_);
    *bytes = releases_[version].bundle;
    // Flips the lowest bit of the middle byte, byte 5 of 10. The length stays the same, so only a
    // check of the content can notice. The stored release is untouched, as this is a copy.
    if (altered_ && !bytes->empty()) (*bytes)[bytes->size() / 2] ^= 0x01;
    chunked = chunked_;
    gated = gated_;
    declared = declared_;
  }
  if (gated) bundle_gate_.pass();
  // A declared length takes precedence over chunking. With 100 bytes held and 150 declared, the
  // first call writes 100; the next, at offset 100, returns false and the body ends 50 short.
  if (declared) {
    // What it has, then the connection ends.
    res.set_content_provider(*declared, "application/octet-stream",
                             [bytes](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset >= bytes->size()) return false;
                               return sink.write(bytes->data() + offset, bytes->size() - offset);
                             });
    return;
  }
  if (!chunked) {
    res.set_content(*bytes, "application/octet-stream");
    return;
  }
  res.set_chunked_content_provider(
      "application/octet-stream", [bytes](size_t offset, httplib::DataSink& sink) {
        if (offset >= bytes->size()) {
          sink.done();
          return true;
        }
        // Blocks of at most 4096 bytes: 10000 bytes go out as 4096, 4096 and 1808, and the call
        // after that reports the end. An empty bundle ends at once.
        const size_t n = std::min<size_t>(4096, bytes->size() - offset);
        return sink.write(bytes->data() + offset, n);
      });
}

}  // namespace fakes

// The fake services of the end-to-end journey, as one program: the maker's
// web service (sign-in pages, code exchange, sign-out), its addon download
// host with three published addons, and an update endpoint that offers
// nothing. Everything listens on 127.0.0.1 on ports the system picks; the
// addresses go to standard output as one JSON line:
//
//   {"site": ..., "addons": ..., "update": ..., "control": ...,
//    "downloads": <port of the HTTPS download host>, "ca": <CA file>}
//
// The application reaches the download host under its production names
// only through the test build's loopback arrangement (QUILLORY_TEST_CA and
// QUILLORY_TEST_DOWNLOADS). The journey switches scenarios with POSTs under
// "control" and ends the program with SIGTERM.
#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "addons/catalogue.h"
#include "config/config.h"
#include "crypto/crypto.h"
#include "fakes/addon_host.h"
#include "fakes/maker.h"
#include "fakes/test_ca.h"
#include "json/json.h"
#include "support/raw_zip.h"

namespace {

// The version each addon is published at.
const std::map<std::string_view, std::string_view> VERSIONS{
    {"quillory", "2.3.0"}, {"talvon", "1.4.2"}, {"quillory-search", "1.1.0"}};

struct Published {
  std::string id;
  std::string version;
  std::string zip_path;
  std::string zip;
};

// One addon as the maker publishes it: its folder with a .toc that names
// the version, zipped.
Published publish(const addons::KnownAddon& row, std::string_view version) {
  const std::string folder(row.folder);
  std::vector<testing_support::RawEntry> entries{
      {.name = fmt::format("{0}/{0}.toc", folder),
       .content =
           fmt::format("## Interface: 11504\n## Title: {}\n## Version: {}\n", row.name, version)},
      {.name = fmt::format("{}/{}.lua", folder, folder),
       .content = fmt::format("-- {} {}\n", row.name, version),
       .deflate = true},
  };
  return {.id = std::string(row.id),
          .version = std::string(version),
          .zip_path = fmt::format("/zips/{}-{}.zip", row.id, version),
          .zip = testing_support::raw_zip(entries)};
}

std::string manifest_json(const std::vector<Published>& all) {
  json::Writer w;
  w.begin_object();
  w.key("addons").begin_array();
  for (const Published& p : all) {
    const addons::KnownAddon* row = addons::find(p.id);
    w.begin_object();
    w.key("id").value(json::Value(p.id));
    w.key("version").value(json::Value(p.version));
    w.key("url").value(json::Value(fmt::format("{}{}", config::DOWNLOAD_URL, p.zip_path)));
    w.key("sha256").value(json::Value(crypto::sha256_hex(p.zip)));
    w.key("size").value(json::Value(static_cast<int64_t>(p.zip.size())));
    w.key("folders").begin_array().value(json::Value(std::string(row->folder))).end_array();
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

// Scenario switches and what the journey reads back.
struct Control {
  std::mutex mu;
  std::map<std::string, int> fail_next;  // addon id -> downloads still to fail
  std::map<std::string, int> downloads;  // addon id -> downloads answered
};

std::string param(const httplib::Request& req, const char* name) {
  return req.has_param(name) ? req.get_param_value(name) : std::string();
}

}  // namespace

int main() {
  // Before any thread: SIGTERM is taken by sigwait below, so that the
  // servers stop and the CA file is removed on the way out.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;

  fakes::FakeMaker maker;
  maker.account("kesh@example.com", "Kesh#1234");
  fakes::FakeAddonHost host;
  Control control;

  std::vector<Published> published;
  for (const addons::KnownAddon& row : addons::KNOWN_ADDONS) {
    auto version = VERSIONS.find(row.id);
    if (!row.available || version == VERSIONS.end()) continue;
    published.push_back(publish(row, version->second));
  }
  for (const Published& p : published) {
    host.https().route("GET", p.zip_path,
                       [&control, p](const httplib::Request&, httplib::Response& res) {
                         std::lock_guard lock(control.mu);
                         ++control.downloads[p.id];
                         if (int& left = control.fail_next[p.id]; left > 0) {
                           --left;
                           res.status = 500;
                           return;
                         }
                         res.set_content(p.zip, "application/zip");
                       });
  }
  const std::string manifest = manifest_json(published);
  host.http().route("GET", fakes::FakeAddonHost::MANIFEST_PATH,
                    [manifest](const httplib::Request&, httplib::Response& res) {
                      res.set_content(manifest, "application/json");
                    });

  fakes::Server& site = maker.server();
  // Nothing to update to.
  site.route("GET", "/update",
             [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  site.route("POST", "/control/install-fails-once",
             [&control](const httplib::Request& req, httplib::Response& res) {
               std::lock_guard lock(control.mu);
               ++control.fail_next[param(req, "id")];
               res.set_content("{}", "application/json");
             });
  site.route("POST", "/control/sign-in",
             [&maker](const httplib::Request& req, httplib::Response& res) {
               const std::string answer = param(req, "answer");
               if (answer == "too-many") {
                 maker.token(fakes::FakeMaker::Token::TooMany);
               } else if (answer == "ok") {
                 maker.token(fakes::FakeMaker::Token::Ok);
               } else {
                 res.status = 400;
                 return;
               }
               res.set_content("{}", "application/json");
             });
  site.route("GET", "/control/state",
             [&control, &maker](const httplib::Request&, httplib::Response& res) {
               json::Writer w;
               w.begin_object();
               w.key("revoked").begin_array();
               for (const auto& t : maker.revoked()) w.value(json::Value(t));
               w.end_array();
               w.key("problems").begin_array();
               for (const auto& p : maker.problems()) w.value(json::Value(p));
               w.end_array();
               w.key("downloads").begin_object();
               {
                 std::lock_guard lock(control.mu);
                 for (const auto& [id, n] : control.downloads) {
                   w.key(id).value(json::Value(static_cast<int64_t>(n)));
                 }
               }
               w.end_object();
               w.end_object();
               res.set_content(w.take(), "application/json");
             });

  json::Writer out;
  out.begin_object();
  out.key("site").value(json::Value(maker.url()));
  out.key("addons").value(json::Value(host.plain_url(fakes::FakeAddonHost::MANIFEST_PATH)));
  out.key("update").value(json::Value(maker.url() + "/update"));
  out.key("control").value(json::Value(maker.url() + "/control"));
  out.key("downloads").value(json::Value(static_cast<int64_t>(host.https().port())));
  out.key("ca").value(json::Value(fakes::TestCa::get().ca_file().string()));
  out.end_object();
  std::puts(out.take().c_str());
  std::fflush(stdout);

  int signal = 0;
  sigwait(&stop, &signal);
  curl_global_cleanup();
  return 0;
}

// The fake services of the end-to-end journey, as one program: the maker's
// web service (sign-in pages, code exchange, sign-out, and the roster's and
// the uploads' routes for the signed-in account), its addon download host
// with three published addons, and an update endpoint that offers nothing.
// Everything listens on 127.0.0.1 on ports the system picks; the addresses
// go to standard output as one JSON line:
//
//   {"site": ..., "addons": ..., "update": ..., "control": ...,
//    "downloads": <port of the HTTPS download host>, "ca": <CA file>}
//
// The application reaches the download host under its production names
// only through the test build's loopback arrangement (QUILLORY_TEST_CA and
// QUILLORY_TEST_DOWNLOADS). The journey switches scenarios with POSTs under
// "control", reads what the services saw with GET control/state, and ends
// the program with SIGTERM.
//
// The account's Battle.net characters: four, one of them below level 10,
// whose member details the service sends on request. The service last
// fetched the list from Battle.net 26 days ago, so linking Battle.net again
// is due, until a sign-in that links it (the sign-in page asked with
// battlenet=1 sends the browser back) has the list fetched afresh. Uploads
// are switched on, in the addon manifest and on the service, and every part
// is accepted.
//
// The site serves the sightings paths too (FakeSightings on the same
// server), with every flag on and every sighting accepted. POST
// control/sightings?answer=hold holds the next batch's answer until
// answer=release, so that the journey sees a pass while it runs; GET
// control/sightings tells what the sightings service saw.
#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "addons/catalogue.h"
#include "common/clock.h"
#include "config/config.h"
#include "crypto/crypto.h"
#include "fakes/addon_host.h"
#include "fakes/maker.h"
#include "fakes/sightings_service.h"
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
  w.key("features").begin_object();
  w.key("archiveUploads").value(json::Value(true));
  w.key("guildRoster").value(json::Value(false));
  w.end_object();
  w.end_object();
  return w.take();
}

// ---- the account's Battle.net characters ----

// Old enough for the reminder to link Battle.net again (25 days), young
// enough for the list to be used (under 29).
constexpr int64_t LINKED_AGO = 26 * 86'400;

struct Item {
  std::string_view slot;
  int64_t id;
  std::string_view name;
  double level;
  std::string_view quality;
};

struct Tier {
  std::string_view name;
  int64_t skill;
  int64_t max;
};

struct Profession {
  int64_t id;
  std::string_view name;
  std::vector<Tier> tiers;
};

struct Character {
  std::string_view region;
  std::string_view slug;
  std::string_view name;
  std::string_view surname;
  int64_t level;
  int64_t class_id;
  int64_t race_id;
  std::optional<std::string_view> guild;
  std::vector<Item> gear;
  std::vector<Profession> professions;
};

// In the service's order. Lio is below level 10: the program never asks for
// his details and shows him from the list alone.
const std::vector<Character>& battlenet_characters() {
  static const std::vector<Character> list{
      {.region = "eu",
       .slug = "doran-ashvale",
       .name = "Doran",
       .surname = "Ashvale",
       .level = 34,
       .class_id = 2,
       .race_id = 3,
       .guild = "Lanterns of Khaz",
       .gear = {{"HEAD", 10289, "Blackforge Cowl", 36.0, "UNCOMMON"},
                {"CHEST", 6613, "Sentinel Breastplate", 33.0, "UNCOMMON"},
                {"MAIN_HAND", 7230, "Smite's Mighty Hammer", 32.0, "RARE"}},
       .professions = {{164, "Blacksmithing", {{"Apprentice", 75, 75}, {"Journeyman", 150, 225}}}}},
      {.region = "us",
       .slug = "lio-brightwater",
       .name = "Lio",
       .surname = "Brightwater",
       .level = 8,
       .class_id = 8,
       .race_id = 7},
      {.region = "eu",
       .slug = "kesh-emberhide",
       .name = "Kesh",
       .surname = "Emberhide",
       .level = 52,
       .class_id = 9,
       .race_id = 2,
       .gear = {{"HEAD", 10504, "Green Lens", 49.0, "RARE"},
                {"CHEST", 14153, "Robe of the Void", 52.0, "EPIC"}},
       .professions = {{197, "Tailoring", {{"Artisan", 255, 300}}}}},
      {.region = "eu",
       .slug = "mira-thornbrook",
       .name = "Mira",
       .surname = "Thornbrook",
       .level = 19,
       .class_id = 11,
       .race_id = 4},
  };
  return list;
}

json::Value guild_of(const Character& c) {
  if (!c.guild) return {};
  return json::Value::object({{"id", 42}, {"name", *c.guild}, {"slug", "lanterns-of-khaz"}});
}

// The account's list as GET /api/app/characters answers it.
std::string characters_answer(int64_t fetched_at) {
  std::vector<json::Value> list;
  for (const Character& c : battlenet_characters()) {
    list.push_back(json::Value::object({{"region", c.region},
                                        {"slug", c.slug},
                                        {"name", c.name},
                                        {"level", c.level},
                                        {"guild", guild_of(c)}}));
  }
  return json::to_string(json::Value::object(
      {{"fetchedAt", fetched_at}, {"characters", json::Value::array(std::move(list))}}));
}

// A character's member details, as fetched from Battle.net at `fetched_at`.
json::Value member_details(const Character& c, int64_t fetched_at) {
  std::vector<json::Value> equipment;
  double total = 0;
  for (const Item& i : c.gear) {
    equipment.push_back(json::Value::object({{"slot", i.slot},
                                             {"itemId", i.id},
                                             {"name", i.name},
                                             {"itemLevel", i.level},
                                             {"quality", i.quality}}));
    total += i.level;
  }
  std::vector<json::Value> professions;
  for (const Profession& p : c.professions) {
    std::vector<json::Value> tiers;
    for (const Tier& t : p.tiers) {
      tiers.push_back(json::Value::object({{"id", json::Value()},
                                           {"name", t.name},
                                           {"skill", t.skill},
                                           {"maxSkill", t.max},
                                           {"recipes", json::Value::array({})}}));
    }
    professions.push_back(json::Value::object({{"id", p.id},
                                               {"name", p.name},
                                               {"kind", "primary"},
                                               {"tiers", json::Value::array(std::move(tiers))}}));
  }
  const json::Value item_level =
      c.gear.empty() ? json::Value() : json::Value(total / static_cast<double>(c.gear.size()));
  const json::Value character = json::Value::object({
      {"slug", c.slug},
      {"name", c.name},
      {"surnameHuman", c.surname},
      {"level", c.level},
      {"classId", c.class_id},
      {"raceId", c.race_id},
      {"averageItemLevel", item_level},
      {"equippedItemLevel", item_level},
      {"lastLogin", fetched_at - 3'600},
      {"guild", guild_of(c)},
  });
  return json::Value::object({
      {"fetchedAt", fetched_at},
      {"character", character},
      {"professions", json::Value::array(std::move(professions))},
      {"equipment", json::Value::array(std::move(equipment))},
      {"specializations", json::Value()},
  });
}

// {"members": {slug: details}} for the slugs of a members request the
// service knows, "not_found" for the others.
fakes::FakeMaker::Reply members_answer(const fakes::FakeMaker::Seen& request) {
  const int64_t now = static_cast<int64_t>(unix_now());
  std::vector<std::pair<std::string, json::Value>> members;
  for (const json::Value& asked : request.json["characters"].as_array()) {
    const auto slug = asked.as_string();
    if (!slug) continue;
    json::Value answer = json::Value::object({{"error", "not_found"}});
    for (const Character& c : battlenet_characters()) {
      if (c.slug == *slug && c.region == request.json["region"].as_string())
        answer = member_details(c, now);
    }
    members.emplace_back(std::string(*slug), std::move(answer));
  }
  return {.body =
              json::to_string(json::Value::object({{"members", json::Value::object(members)}}))};
}

// Scenario switches and what the journey reads back.
struct Control {
  std::mutex mu;
  std::map<std::string, int> fail_next;  // addon id -> downloads still to fail
  std::map<std::string, int> downloads;  // addon id -> downloads answered
  // When the service last fetched the account's list from Battle.net.
  int64_t list_fetched_at = static_cast<int64_t>(unix_now()) - LINKED_AGO;
  // Whether the sign-in page sends the browser back (else the user never
  // finishes there, and Battle.net is not linked).
  bool sign_in_returns = true;
  // The uploads passes in order, each begun by its request for the switch:
  // the parts sent, each as the query named it.
  std::vector<std::vector<std::map<std::string, std::string>>> passes;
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
  // Last, so that it goes first and stops the site before what the site's
  // handlers read goes away.
  fakes::FakeSightings sightings(maker.server());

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
  using Roster = fakes::FakeMaker::Roster;
  using Reply = fakes::FakeMaker::Reply;
  // A sign-in that links Battle.net again has the service fetch the
  // account's list afresh.
  site.on_arrival([&control](const httplib::Request& req) {
    std::lock_guard lock(control.mu);
    if (req.path == "/app/desktop" && param(req, "battlenet") == "1" && control.sign_in_returns) {
      control.list_fetched_at = static_cast<int64_t>(unix_now());
    } else if (req.path == "/api/app/uploads") {
      control.passes.emplace_back();
    } else if (req.path == "/api/app/uploads/addon" && !control.passes.empty()) {
      auto& part = control.passes.back().emplace_back();
      for (const char* key : {"wowAccount", "day", "part", "digest"}) part[key] = param(req, key);
    }
  });
  maker.otherwise(Roster::Characters, [&control](const fakes::FakeMaker::Seen&) {
    std::lock_guard lock(control.mu);
    return Reply{.body = characters_answer(control.list_fetched_at)};
  });
  maker.otherwise(Roster::Members, members_answer);
  maker.otherwise(Roster::Account,
                  Reply{.body = R"({"email":"kesh@example.com","battletag":"Kesh#1234"})"});
  maker.otherwise(Roster::UploadsSwitch, Reply{.body = R"({"enabled":true})"});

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
  site.route("POST", "/control/sign-in-page",
             [&control, &maker](const httplib::Request& req, httplib::Response& res) {
               const std::string answer = param(req, "answer");
               if (answer != "returns" && answer != "stays") {
                 res.status = 400;
                 return;
               }
               std::lock_guard lock(control.mu);
               control.sign_in_returns = answer == "returns";
               maker.desktop(control.sign_in_returns ? fakes::FakeMaker::Desktop::Redirect
                                                     : fakes::FakeMaker::Desktop::NoRedirect);
               res.set_content("{}", "application/json");
             });
  site.route("POST", "/control/sightings",
             [&sightings](const httplib::Request& req, httplib::Response& res) {
               const std::string answer = param(req, "answer");
               if (answer == "hold") {
                 sightings.script(fakes::FakeSightings::Route::Batch, {.hold = true});
               } else if (answer == "release") {
                 sightings.release();
               } else {
                 res.status = 400;
                 return;
               }
               res.set_content("{}", "application/json");
             });
  // The batches applied, the sightings they carried, whether an answer is
  // held, and the protocol errors since the last look.
  site.route(
      "GET", "/control/sightings", [&sightings](const httplib::Request&, httplib::Response& res) {
        json::Writer w;
        w.begin_object();
        w.key("batches").value(json::Value(static_cast<int64_t>(sightings.batches().size())));
        w.key("accepted").value(json::Value(static_cast<int64_t>(sightings.accepted().size())));
        w.key("held").value(json::Value(sightings.held(std::chrono::milliseconds(0))));
        w.key("problems").begin_array();
        for (const auto& p : sightings.take_problems()) w.value(json::Value(p));
        w.end_array();
        w.end_object();
        res.set_content(w.take(), "application/json");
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
               // The uploads passes, each with the parts it sent.
               w.key("passes").begin_array();
               {
                 std::lock_guard lock(control.mu);
                 for (const auto& pass : control.passes) {
                   w.begin_array();
                   for (const auto& part : pass) {
                     w.begin_object();
                     for (const auto& [key, value] : part) w.key(key).value(json::Value(value));
                     w.end_object();
                   }
                   w.end_array();
                 }
               }
               w.end_array();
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

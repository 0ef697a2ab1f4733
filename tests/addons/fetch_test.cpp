// The manifest address, and fetching the manifest through the cache, with
// its fallback, against the fake addon host and a fake clock.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "addons/fetch.h"
#include "fakes/addon_host.h"

namespace {

using namespace std::chrono_literals;
using fakes::FakeAddonHost;

// The tests request this public address as it stands. The client in the Fetch fixture is built
// from the fake host's options, so the requests show up in that host's log.
constexpr std::string_view kDefault = "https://dl.quillory.example/addons/manifest.json";

// Builds a manifest with one addon. `features` is spliced in raw after the closing bracket of the
// list, so it has to bring its own leading comma, as in `,"features":{...}`; left empty, the JSON
// still closes properly. The doubled braces are fmt escapes for single ones.
std::string manifest(std::string_view version, std::string_view features = "") {
  return fmt::format(
      R"({{"addons":[{{"id":"talvon","version":"{}","url":"https://dl.quillory.example/t.zip",)"
      R"("sha256":"{}","size":10,"folders":["Talvon"]}}]{}}})",
      version, std::string(64, 'a'), features);
}

TEST(ManifestUrl, FromTheEnvironment) {
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, std::string(kDefault)},
      {"  https://staging.example/m.json \n", "https://staging.example/m.json"},
      {"https://staging.example/addons/", "https://staging.example/addons/"},  // slash kept
      {"http://localhost:8080/m.json", "http://localhost:8080/m.json"},
      {"http://127.0.0.1:9/", "http://127.0.0.1:9/"},
      {"http://localhost/m.json", std::string(kDefault)},
      {"http://localhost", std::string(kDefault)},
      {"http://127.0.0.1/m.json", std::string(kDefault)},
      {"http://localhost:1@elsewhere.example/m.json", std::string(kDefault)},
      {"ftp://staging.example/m.json", std::string(kDefault)},
      {"HTTPS://staging.example/m.json", std::string(kDefault)},
      {"http://staging.example/m.json", std::string(kDefault)},
      {"", std::string(kDefault)},
      {"https://staging.example/\xff", std::string(kDefault)},
  };
  for (const auto& [value, url] : cases) {
    SCOPED_TRACE(value.value_or("(unset)"));
    EXPECT_EQ(addons::manifest_url_from(value), url);
  }
  EXPECT_EQ(addons::default_manifest_url(), kDefault);
  EXPECT_EQ(addons::fallback_manifest_url(), "https://quillory.example/api/app/addons");
}

class Fetch : public testing::Test {
 protected:
  // The order of these members matters: `client` takes its options from `host`, so the host has to
  // be constructed first.
  FakeAddonHost host;
  addons::DownloadClient client = addons::download_client(host.client_options());
  rt::Clock::time_point now = rt::Clock::now();
  // The cache reads `now` through `this` each time it asks for the time, so time stands still
  // until a test adds to `now`.
  addons::ManifestCache cache{[this] { return now; }};

  // Flattens the result to one string, so a single comparison covers both success and the exact
  // error text. The cache is shared by all calls within one test.
  std::string fetch(const std::string& url) {
    auto got = cache.fetch(client, url);
    return got ? "ok: " + got->addons.at(0).version : got.error().text;
  }
  size_t asked(const std::string& path) const { return host.log_of(path).size(); }
};

TEST_F(Fetch, FallsBackOnTheMakersServiceAndSaysWhy) {
  host.status(FakeAddonHost::MANIFEST_PATH, 404);
  host.file(FakeAddonHost::FALLBACK_PATH, manifest("2.0"));
  testing::internal::CaptureStderr();
  const std::string got = fetch(std::string(kDefault));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, "ok: 2.0");
  // The fetch succeeds, yet the failure of the first address is still reported on stderr, together
  // with that address.
  EXPECT_EQ(err, "manifest: 404 Not Found (https://dl.quillory.example/addons/manifest.json)\n");
  // The fake host answers for both names, so the Host header is what shows that the second request
  // was meant for the other service.
  EXPECT_EQ(host.log_of(FakeAddonHost::FALLBACK_PATH).at(0).header("Host"), "quillory.example");

  // Cached under the address asked for: no further request.
  EXPECT_EQ(fetch(std::string(kDefault)), "ok: 2.0");
  EXPECT_EQ(asked(FakeAddonHost::MANIFEST_PATH), 1u);
  EXPECT_EQ(asked(FakeAddonHost::FALLBACK_PATH), 1u);
}

TEST_F(Fetch, BothFailingGivesTheLastFailureAndCachesNothing) {
  host.status(FakeAddonHost::MANIFEST_PATH, 503);
  // This answer arrives without an HTTP error and fails only when it is parsed, so an unreadable
  // body counts as a failure just as a bad status does.
  host.file(FakeAddonHost::FALLBACK_PATH, "<html>not a manifest</html>");
  testing::internal::CaptureStderr();
  const std::string got = fetch(std::string(kDefault));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, "manifest: the answer is not a readable manifest");
  EXPECT_EQ(err,
            "manifest: 503 Service Unavailable (https://dl.quillory.example/addons/manifest.json)\n"
            "manifest: the answer is not a readable manifest "
            "(https://quillory.example/api/app/addons)\n");
  // Neither the clock nor the cache is touched before the next fetch, so getting 3.0 shows that
  // the failure was not remembered.
  host.file(FakeAddonHost::MANIFEST_PATH, manifest("3.0"));
  EXPECT_EQ(fetch(std::string(kDefault)), "ok: 3.0");
}

TEST_F(Fetch, AnAddressFromTheEnvironmentHasNoFallback) {
  host.http().route("GET", "/m.json",
                    [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  // The fallback would answer properly if it were asked, so the error below can only mean that it
  // was not.
  host.file(FakeAddonHost::FALLBACK_PATH, manifest("2.0"));
  testing::internal::CaptureStderr();
  const std::string got = fetch(host.plain_url("/m.json"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(got, "manifest: 500 Internal Server Error");
  EXPECT_TRUE(host.log().empty());

  host.http().route("GET", "/m.json", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(manifest("4.1"), "application/json");
  });
  EXPECT_EQ(fetch(host.plain_url("/m.json")), "ok: 4.1");
}

TEST_F(Fetch, StaleAfterElevenHoursAndEvictedOnRequest) {
  host.file(FakeAddonHost::MANIFEST_PATH, manifest("1.0"));
  const std::string url(kDefault);
  EXPECT_EQ(fetch(url), "ok: 1.0");
  host.file(FakeAddonHost::MANIFEST_PATH, manifest("1.1"));

  // Eleven hours are 39,600 s. At an age of 39,599 s the cached 1.0 is still given although 1.1 is
  // already published; one second later the age equals the limit, and that already counts as
  // stale.
  now += 39'599s;
  EXPECT_EQ(fetch(url), "ok: 1.0");
  EXPECT_EQ(asked(FakeAddonHost::MANIFEST_PATH), 1u);
  now += 1s;  // 39,600 s after the fetch
  EXPECT_EQ(fetch(url), "ok: 1.1");
  EXPECT_EQ(asked(FakeAddonHost::MANIFEST_PATH), 2u);

  host.file(FakeAddonHost::MANIFEST_PATH, manifest("1.2"));
  // Evicting another address must leave this entry alone, so 1.1 is still served from the cache
  // until its own address is evicted.
  cache.evict("https://elsewhere.example/m.json");
  EXPECT_EQ(fetch(url), "ok: 1.1");
  cache.evict(url);
  EXPECT_EQ(fetch(url), "ok: 1.2");
  EXPECT_EQ(asked(FakeAddonHost::MANIFEST_PATH), 3u);
}

TEST_F(Fetch, CallersAtOnceShareOneRequest) {
  fakes::Gate gate;
  std::atomic<int> served{0};
  host.https().route("GET", FakeAddonHost::MANIFEST_PATH,
                     [&](const httplib::Request&, httplib::Response& res) {
                       // Only the first request waits at the gate. A second one would be answered
                       // at once and raise `served` to 2, so a missing lock shows up as a wrong
                       // count and not as a hang.
                       if (served++ == 0) gate.pass(10s);
                       res.set_content(manifest("5.0"), "application/json");
                     });
  std::string first, second;
  std::thread a([&] { first = fetch(std::string(kDefault)); });
  // The second caller may start only once the first request has reached the server; otherwise
  // either thread could be the one that fetches.
  ASSERT_TRUE(gate.arrived(10s));
  std::thread b([&] { second = fetch(std::string(kDefault)); });
  // Give the second caller time to queue on the lock before the first
  // request is answered.
  std::this_thread::sleep_for(200ms);
  gate.open();
  a.join();
  b.join();
  EXPECT_EQ(first, "ok: 5.0");
  EXPECT_EQ(second, "ok: 5.0");
  EXPECT_EQ(served.load(), 1);
}

TEST_F(Fetch, BodyCapRedirectsAndTransport) {
  // A manifest that would read fine, padded past the cap of 8 MiB.
  std::string padded = manifest("6.0");
  // Trailing spaces are valid JSON, so size alone decides: the body is 8,388,609 bytes here and is
  // refused, and after pop_back it is exactly 8,388,608 and is accepted.
  padded.append(addons::MANIFEST_CAP + 1 - padded.size(), ' ');
  host.file("/big.json", padded);
  EXPECT_EQ(fetch("https://dl.quillory.example/big.json"),
            "manifest: the answer is larger than 8388608 bytes");
  padded.pop_back();
  host.file("/big.json", padded);
  EXPECT_EQ(fetch("https://dl.quillory.example/big.json"), "ok: 6.0");

  // A redirect to this host is not followed, and the 302 itself becomes the error. The redirect to
  // the file store below is followed and delivers the padded manifest.
  host.redirect("/moved.json", "https://elsewhere.example/m.json");
  EXPECT_EQ(fetch("https://dl.quillory.example/moved.json"), "manifest: 302 Found");
  host.redirect("/moved-ok.json", "https://acct.blob.filestore.example/big.json");
  EXPECT_EQ(fetch("https://dl.quillory.example/moved-ok.json"), "ok: 6.0");

  // This client takes over only `connect_to` from the host's options. The address is a new one, so
  // the cache cannot answer for it, and only the prefix of the error is compared.
  auto untrusted =
      addons::download_client({.user_agent = "x", .connect_to = host.client_options().connect_to});
  auto got = cache.fetch(untrusted, "https://dl.quillory.example/other.json");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text.starts_with("manifest: ")) << got.error().text;
}

TEST_F(Fetch, FeaturesNeverFail) {
  host.file(FakeAddonHost::MANIFEST_PATH, manifest("1.0", R"(,"features":{"guildRoster":true})"));
  // The manifest does not mention archive uploads, and a feature that is absent reads as off.
  EXPECT_EQ(addons::features(cache, client, std::string(kDefault)),
            (addons::Features{.archive_uploads = false, .guild_roster = true}));

  testing::internal::CaptureStderr();
  // Nothing is served at this path. The caller gets the default features and no error; the reason
  // goes to stderr only.
  const auto off = addons::features(cache, client, host.plain_url("/nothing.json"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "addons: manifest: 404 Not Found\n");
  EXPECT_EQ(off, addons::Features{});
}

}  // namespace

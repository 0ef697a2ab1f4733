// Installing one addon and the update pass, against the fake addon host:
// which addons a pass touches, what it marks as failed, when the manifest
// is fetched again, and that an install asked for during a pass waits for
// one addon only.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "addons/addons.h"
#include "addons/passes.h"
#include "addons/status.h"
#include "fakes/addon_host.h"
#include "published.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using addons_test::Published;
using fakes::FakeAddonHost;
using testing::HasSubstr;
using testing::Not;
using testing_support::TempDir;

// The result of find is dereferenced unchecked, so pass only ids that are in the table of known
// addons.
const addons::KnownAddon& row_of(std::string_view id) {
  return *addons::find(id);
}

// A game folder, and the three available addons published at 2.0 (zips
// only) in the manifest at the built-in address.
struct Scene {
  // `remote` is built from `host` and keeps a pointer to `cache`, so both have to be declared
  // before it. For the same reason a Scene should stay where it was made: a copy's `remote` would
  // still point at the first one's cache.
  FakeAddonHost host;
  addons::ManifestCache cache;
  addons::Remote remote{.client = addons::download_client(host.client_options()),
                        .manifest_url = addons::default_manifest_url(),
                        .cache = &cache};
  TempDir game;
  fs::path addons = addons::addons_dir(game.path());
  std::map<std::string, Published, std::less<>> published;

  Scene() {
    for (const auto& row : addons::KNOWN_ADDONS) {
      // An addon that is not available gets no zip and no manifest entry.
      if (!row.available) continue;
      published[std::string(row.id)] =
          addons_test::publish(host, row, "2.0", addons_test::addon_files(row, "2.0"), false);
    }
    serve_manifest();
  }

  // Publishes the manifest, leaving out one id if asked; the empty default matches no id. A later
  // call changes what the host serves, but a manifest already in `cache` stays in use until it is
  // dropped.
  void serve_manifest(std::string_view without = "") {
    std::vector<addons::Entry> entries;
    for (const auto& [id, p] : published) {
      if (id != without) entries.push_back(p.entry);
    }
    addons_test::serve_manifest(host, entries);
  }

  // The addon installed with a .toc saying `version` (none: no version line).
  void put(std::string_view id, std::optional<std::string_view> version) {
    const auto& row = row_of(id);
    // The .toc is written even without a version, because its presence is what makes the addon
    // count as installed.
    const std::string toc = version ? fmt::format("## Version: {}\n", *version) : "## Title: x\n";
    testing_support::write_file(addons / addons_test::toc_path(row), toc);
  }

  size_t zips(std::string_view id) const {
    return host.count(published.at(std::string(id)).zip_path);
  }
  size_t manifests() const { return host.count(FakeAddonHost::MANIFEST_PATH); }

  // Keeps two states apart that would otherwise both look empty: "not installed" as text, and
  // nullopt for an installed addon whose .toc has no version line.
  std::optional<std::string> version(std::string_view id) const {
    const auto found = addons::info(game.path(), row_of(id).folder);
    if (!found.installed) return "not installed";
    return found.version;
  }
  // The marks live outside the Scene and are kept by game folder, so each Scene's own temporary
  // folder keeps the rows from seeing each other's marks.
  bool marked(std::string_view id) const {
    return addons::update_failures().failed(game.path(), id);
  }
};

TEST(UpdatePass, WhatEachAddonGets) {
  struct Row {
    std::string name;
    std::function<void(Scene&)> arrange;
    std::vector<std::string> kept;
    int passes = 1;
    // Only the ids listed here and in `zips` are checked, while `marked` has to match exactly for
    // every known addon.
    std::map<std::string, std::optional<std::string>> versions;  // afterwards
    std::set<std::string> marked;
    std::map<std::string, size_t> zips;
    size_t manifests = 1;
    std::vector<std::string> lines;
    std::vector<std::string> not_lines;
  };
  // One row for each outcome of a pass. Unless a row says otherwise there is one pass, one
  // manifest request and no failed mark afterwards.
  const Row rows[] = {
      {.name = "an empty kept list recovers every addon and fetches nothing",
       .arrange =
           [](Scene& s) {
             s.put("talvon", "1.0");
             // What an interrupted install leaves behind. The kept list is empty and brennick is
             // not even available, yet both staging folders have to be gone after the pass,
             // without a manifest request.
             testing_support::write_file(s.addons / ".quillory-install-talvon/new/Talvon/x", "x");
             testing_support::write_file(s.addons / ".quillory-install-brennick/swapping", "");
           },
       .kept = {},
       .versions = {{"talvon", "1.0"}},
       .manifests = 0},
      {.name = "older versions are brought current, a failed mark cleared",
       .arrange =
           [](Scene& s) {
             s.put("quillory", "1.0");
             s.put("talvon", "2.0");
             // The mark is set beforehand, so finding none at the end shows that the successful
             // update cleared it. Talvon is already at 2.0 and downloads nothing, and
             // quillory-search, kept but not installed, is not installed by the pass.
             addons::record_update(s.game.path(), "quillory", true);
           },
       .kept = {"quillory", "talvon", "quillory-search", "brennick"},
       .versions = {{"quillory", "2.0"}, {"talvon", "2.0"}, {"quillory-search", "not installed"}},
       .zips = {{"quillory", 1}, {"talvon", 0}, {"quillory-search", 0}}},
      {.name = "only the kept addons",
       .arrange =
           [](Scene& s) {
             s.put("quillory", "1.0");
             s.put("talvon", "1.0");
           },
       .kept = {"talvon"},
       .versions = {{"quillory", "1.0"}, {"talvon", "2.0"}},
       .zips = {{"quillory", 0}, {"talvon", 1}}},
      {.name = "the manifest host down: installed kept addons are marked",
       .arrange =
           [](Scene& s) {
             // Both addresses have to fail, or the fallback would supply a manifest. Talvon is
             // kept but not installed, so there is nothing to update: it gets neither a mark nor a
             // line on stderr.
             s.host.status(FakeAddonHost::MANIFEST_PATH, 503);
             s.host.status(FakeAddonHost::FALLBACK_PATH, 503);
             s.put("quillory", "1.0");
           },
       .kept = {"quillory", "talvon"},
       .versions = {{"quillory", "1.0"}, {"talvon", "not installed"}},
       .marked = {"quillory"},
       .lines = {"addons: update quillory: manifest: 503 Service Unavailable\n"},
       .not_lines = {"addons: update talvon"}},
      {.name = "an installed version newer than the manifest's is left alone",
       .arrange = [](Scene& s) { s.put("quillory", "2.0.1"); },
       .kept = {"quillory"},
       .versions = {{"quillory", "2.0.1"}},
       .zips = {{"quillory", 0}}},
      {.name = "a .toc without a version is installed again at every pass",
       .arrange = [](Scene& s) { s.put("quillory", std::nullopt); },
       .kept = {"quillory"},
       .passes = 2,
       .versions = {{"quillory", "2.0"}},
       .zips = {{"quillory", 1}}},  // the second pass finds 2.0
      {.name = "an addon missing from the manifest: marked, and the manifest fetched again",
       .arrange =
           [](Scene& s) {
             // The missing entry fails talvon alone, and quillory is still updated. It also drops
             // the cached manifest, so two passes make two requests, while quillory's zip is
             // fetched once because the second pass finds 2.0.
             s.serve_manifest("talvon");
             s.put("talvon", "1.0");
             s.put("quillory", "1.0");
           },
       .kept = {"quillory", "talvon"},
       .passes = 2,
       .versions = {{"quillory", "2.0"}, {"talvon", "1.0"}},
       .marked = {"talvon"},
       .zips = {{"quillory", 1}},
       .manifests = 2,
       .lines = {"addons: update talvon: talvon is missing from the manifest\n"}},
      {.name = "a failed install is marked",
       .arrange =
           [](Scene& s) {
             s.put("quillory-search", "1.0");
             // The manifest is fine and only the zip is gone, so the failure comes from the
             // install itself. The old version stays in place. The id appears twice in the
             // message, once from the pass and once from the install's own error.
             s.host.status(s.published.at("quillory-search").zip_path, 404);
           },
       .kept = {"quillory-search"},
       .versions = {{"quillory-search", "1.0"}},
       .marked = {"quillory-search"},
       .lines = {"addons: update quillory-search: quillory-search: download: 404 Not Found\n"}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new Scene for each row, so that the cache, the host's request counts and the game folder
    // all start empty.
    Scene s;
    if (row.arrange) row.arrange(s);
    testing::internal::CaptureStderr();
    for (int i = 0; i < row.passes; ++i) addons::update(s.remote, s.game.path(), row.kept);
    const std::string err = testing::internal::GetCapturedStderr();

    // Holds for every row, failed installs included: no pass may leave a staging folder behind.
    EXPECT_FALSE(addons_test::staging_left(s.addons));
    for (const auto& [id, version] : row.versions) EXPECT_EQ(s.version(id), version) << id;
    // Goes through all known addons and not just the expected ones, so a mark on the wrong addon
    // fails as well.
    for (const auto& r : addons::KNOWN_ADDONS) {
      EXPECT_EQ(s.marked(r.id), row.marked.contains(std::string(r.id))) << r.id;
    }
    for (const auto& [id, n] : row.zips) EXPECT_EQ(s.zips(id), n) << id;
    EXPECT_EQ(s.manifests(), row.manifests);
    for (const auto& l : row.lines) EXPECT_THAT(err, HasSubstr(l));
    for (const auto& l : row.not_lines) EXPECT_THAT(err, Not(HasSubstr(l)));
  }
}

TEST(InstallAddon, AMissingEntryOrFailedInstallFetchesTheManifestAgain) {
  Scene s;
  s.serve_manifest("quillory-search");
  const auto& search = row_of("quillory-search");
  auto done = addons::install_addon(s.remote, s.game.path(), search);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "quillory-search: not in the manifest");
  // The same call again, only for the count below: a missing entry drops the cached manifest, so
  // each of the two calls makes a request of its own.
  EXPECT_FALSE(addons::install_addon(s.remote, s.game.path(), search));
  EXPECT_EQ(s.manifests(), 2u);

  // A failed install neither marks nor unmarks; a success unmarks.
  s.serve_manifest();
  // Marked before the install fails, so the check after it shows that a failed install leaves the
  // mark as it was.
  addons::record_update(s.game.path(), "talvon", true);
  s.host.status(s.published.at("talvon").zip_path, 404);
  EXPECT_FALSE(addons::install_addon(s.remote, s.game.path(), row_of("talvon")));
  EXPECT_TRUE(s.marked("talvon"));
  // Request three was needed because the missing entry had emptied the cache. The failed download
  // empties it again, so the install that succeeds below makes the fourth, and the last one makes
  // none.
  EXPECT_EQ(s.manifests(), 3u);
  s.host.file(s.published.at("talvon").zip_path, s.published.at("talvon").zip);
  ASSERT_TRUE(addons::install_addon(s.remote, s.game.path(), row_of("talvon")));
  EXPECT_FALSE(s.marked("talvon"));
  EXPECT_EQ(s.version("talvon"), "2.0");
  // Nothing failed: the manifest stays cached.
  ASSERT_TRUE(addons::install_addon(s.remote, s.game.path(), search));
  EXPECT_EQ(s.manifests(), 4u);
}

TEST(UpdateFailures, OneGameFolderHowEverItIsWritten) {
  TempDir game;
  addons::UpdateFailures failures;
  // Appending an empty path adds a trailing separator, which gives a second spelling of the same
  // folder.
  failures.record(game.path() / "", "talvon", true);
  EXPECT_TRUE(failures.failed(game.path(), "talvon"));
  EXPECT_TRUE(failures.failed(game.path() / "." / "", "talvon"));
  EXPECT_FALSE(failures.failed(game.path(), "quillory"));
  EXPECT_FALSE(failures.failed(game.path() / "other", "talvon"));
  // Cleared through the plain spelling although it was set through the one with the separator:
  // both have to reach the same mark.
  failures.record(game.path(), "talvon", false);
  EXPECT_FALSE(failures.failed(game.path() / "", "talvon"));
}

TEST(StatusList, MarksOnlyInstalledAddons) {
  Scene s;
  s.put("talvon", "1.2");
  addons::record_update(s.game.path(), "talvon", true);
  // Quillory is marked but not installed, and its updateFailed must still read false. Talvon has
  // both the mark and an installed version, so it reads true.
  addons::record_update(s.game.path(), "quillory", true);
  const auto list = addons::status_list(s.game.path());
  // Compared as text, so the order of the rows and of the keys is fixed too, as is the null for a
  // version that is not there.
  EXPECT_EQ(
      addons::to_json(list),
      R"([{"updateFailed":false,"id":"quillory","name":"Quillory Collector","available":true,)"
      R"("installed":false,"version":null},)"
      R"({"updateFailed":true,"id":"talvon","name":"Talvon","available":true,)"
      R"("installed":true,"version":"1.2"},)"
      R"({"updateFailed":false,"id":"quillory-search","name":"Quillory Search",)"
      R"("available":true,"installed":false,"version":null},)"
      R"({"updateFailed":false,"id":"brennick","name":"Brennick","available":false,)"
      R"("installed":false,"version":null}])");
}

// The pass holds the install lock for one addon at a time: an install asked
// for while the pass downloads its first zip runs before the pass's next
// addon.
TEST(UpdatePass, AnInstallWaitsForOneAddonOnly) {
  Scene s;
  s.put("quillory", "1.0");
  s.put("talvon", "1.0");
  // The pass will stop inside its first download, which it does while holding the install lock.
  auto& gate = s.host.hold(s.published.at("quillory").zip_path);

  auto pass = std::async(std::launch::async, [&] {
    addons::update(s.remote, s.game.path(), std::vector<std::string>{"quillory", "talvon"});
  });
  // The install may start only now: before this point the pass might not hold the lock yet, and
  // the install could go first.
  ASSERT_TRUE(gate.arrived()) << "the pass never asked for its first zip";
  auto install = std::async(std::launch::async, [&] {
    return addons::install_addon(s.remote, s.game.path(), row_of("quillory-search"));
  });
  // The install finds the manifest cached and queues at the install lock
  // behind the pass.
  const auto until = std::chrono::steady_clock::now() + 30s;
  // The count includes the holder, so 2 means the pass at its download and the install behind it.
  // Polling with a deadline replaces a fixed sleep, so a lock that is never queued at fails the
  // test and does not hang it.
  while (addons::lock::LOCK.queued() < 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(addons::lock::LOCK.queued(), 2u) << "the install never queued at the install lock";
  // The zip is still held back here, so an install that had already finished would have run
  // without the lock.
  EXPECT_NE(install.wait_for(0ms), std::future_status::ready) << "the install did not wait";
  gate.open();
  ASSERT_EQ(pass.wait_for(30s), std::future_status::ready);
  ASSERT_EQ(install.wait_for(30s), std::future_status::ready);
  EXPECT_TRUE(install.get());

  // The order of the zip requests shows who had the lock when. The pass gives it up after quillory
  // and queues again behind the waiting install, so quillory-search comes before talvon.
  std::vector<std::string> zips;
  for (const auto& l : s.host.log()) {
    if (l.path.starts_with("/zips/")) zips.push_back(l.path);
  }
  EXPECT_EQ(zips, (std::vector<std::string>{s.published.at("quillory").zip_path,
                                            s.published.at("quillory-search").zip_path,
                                            s.published.at("talvon").zip_path}));
  // The pass and the install share the cache in `remote`, so a single manifest request serves
  // both.
  EXPECT_EQ(s.manifests(), 1u);
}

}  // namespace

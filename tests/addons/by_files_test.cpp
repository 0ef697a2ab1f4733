// The changed-files update through install_entry_locked, against the fake
// addon host: what is downloaded, what falls back to the zip and why, and
// that the live folder ends up holding exactly the new version either way.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "addons/addons.h"
#include "addons/download.h"
#include "addons/listing.h"
#include "crypto/crypto.h"
#include "fakes/addon_host.h"
#include "published.h"
#include "support/deadline.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using addons_test::Files;
using testing::HasSubstr;
using testing::Not;
using testing_support::TempDir;

// Looked up and dereferenced while the program loads, so these tests need "quillory" to stay in
// the table of known addons.
const addons::KnownAddon& kRow = *addons::find("quillory");

// Incompressible, so that the zip is far larger than the few files that
// change between the versions.
std::string noise(size_t n) {
  std::string out;
  // A SHA-256 in hex has 64 characters, so noise(4000) joins 63 of them, 4032 characters, and
  // resize() cuts the rest. The text is the same on each run.
  for (size_t i = 0; out.size() < n; ++i) out += crypto::sha256_hex(std::to_string(i));
  out.resize(n);
  return out;
}

// Goes into both versions unchanged. Its weight in the zip keeps the .toc and core.lua far below
// the zip's size, which is what makes fetching single files worthwhile.
const std::string kBig = noise(4000);

// The collector at 1.0 in a game folder, with a file the new version no
// longer lists, and 2.0 published with its listing: the .toc and core.lua
// change, the rest stays.
struct Scene {
  // Members are initialised in the order they are declared: `client` needs `host`, and `addons`
  // needs `game`.
  fakes::FakeAddonHost host;
  addons::DownloadClient client = addons::download_client(host.client_options());
  TempDir game;
  fs::path addons = addons::addons_dir(game.path());
  // addon_files adds the .toc and puts it first; the row about the zip's size relies on finding it
  // at index 0.
  Files old_files = addons_test::addon_files(kRow, "1.0",
                                             {{"WowQuillory/core.lua", "-- core 1\n"},
                                              {"WowQuillory/data/a.lua", "A\n"},
                                              {"WowQuillory/Libs/big.lua", kBig},
                                              {"WowQuillory/stray.lua", "-- unlisted\n"}});
  Files new_files = addons_test::addon_files(kRow, "2.0",
                                             {{"WowQuillory/core.lua", "-- core 2\n"},
                                              {"WowQuillory/data/a.lua", "A\n"},
                                              {"WowQuillory/Libs/big.lua", kBig}});
  // Empty until publish() has run, so relist() and whatever else reads it must come later.
  addons_test::Published published;
  // Handed to the install, which calls it after it has found which local files are unchanged and
  // before it uses them. Most rows leave it unset.
  addons::BetweenPhases between;

  // Only the old version is put in place here. Publishing is a separate step, so that a row can
  // still change new_files.
  Scene() { addons_test::write_files(addons, old_files); }

  void publish() { published = addons_test::publish(host, kRow, "2.0", new_files); }

  // The listing served instead of the true one, as the manifest names it.
  void relist(const std::string& body) {
    host.file(published.listing_path, body);
    // The entry gets the new body's digest and size. Otherwise the listing would be turned down as
    // a bad download, and the check on its contents that a row is after would not be reached.
    published.entry.files->sha256 = crypto::sha256_hex(body);
    published.entry.files->size = body.size();
  }

  size_t file_requests() const {
    size_t n = 0;
    // Counts requests, not distinct paths, so fetching the same digest twice would show.
    for (const auto& l : host.log()) n += l.path.starts_with("/files/") ? 1 : 0;
    return n;
  }
};

// The defaults describe an update that works by files: the listing asked for once and no zip. A
// row without `file_requests` leaves that number unchecked, as the mismatch row does.
struct Row {
  std::string name;
  std::function<void(Scene&)> before_publish;  // changes the new version
  std::function<void(Scene&)> arrange;         // changes what is published or on disk
  std::string line;                            // what install_entry_locked writes
  bool by_zip = false;
  std::optional<size_t> file_requests;
  size_t listing_requests = 1;
};

// Ends with the newline, so a match also shows that nothing follows on the line.
std::string fell_back(std::string_view why) {
  return fmt::format("addons: quillory: changed files only: {}; downloading the zip\n", why);
}

std::string downloaded(size_t n) {
  return fmt::format("addons: quillory 2.0: {} changed files downloaded\n", n);
}

// Rows in which the listing itself is refused expect no requests for files: it is checked in full
// before the first download.
TEST(ChangedFiles, EachWayToTheNewVersion) {
  const std::string core_sha = crypto::sha256_hex("-- core 2\n");
  const Row rows[] = {
      {.name = "only what changed", .line = downloaded(2), .file_requests = 2},
      {.name = "no live folder: the zip, no fallback line",
       .arrange = [](Scene& s) { fs::remove_all(s.addons / "WowQuillory"); },
       .line = "",
       .by_zip = true,
       .file_requests = 0,
       .listing_requests = 0},
      {.name = "a listing over 8 MiB",
       .arrange = [](Scene& s) { s.published.entry.files->size = addons::MAX_LISTING_SIZE + 1; },
       .line = fell_back("download not allowed"),
       .by_zip = true,
       .file_requests = 0,
       .listing_requests = 0},
      {.name = "an upper-case digest",
       .arrange =
           [](Scene& s) {
             std::string body = addons_test::listing_json(s.new_files);
             const std::string sha = crypto::sha256_hex("-- core 2\n");
             // Only this digest is put in upper case; the rest of the listing stays true. The same
             // value in other letters must still be refused.
             std::string upper = sha;
             for (char& c : upper) c = static_cast<char>(std::toupper(c));
             body.replace(body.find(sha), sha.size(), upper);
             s.relist(body);
           },
       .line = fell_back(R"(file list: bad or repeated entry "WowQuillory/core.lua")"),
       .by_zip = true,
       .file_requests = 0},
      {.name = "A/./b beside A/b",
       .arrange =
           [](Scene& s) {
             Files listed = s.new_files;
             // A second spelling of a path already listed. Taken as a new file, it would write to
             // the same place twice.
             listed.push_back({"WowQuillory/./data/a.lua", "A\n"});
             s.relist(addons_test::listing_json(listed));
           },
       .line = fell_back(R"(file list: bad or repeated entry "WowQuillory/./data/a.lua")"),
       .by_zip = true,
       .file_requests = 0},
      {.name = "another addon's folder",
       .arrange =
           [](Scene& s) {
             // The true listing plus one path outside the addon's folder. That single entry is
             // enough to have the whole listing refused.
             Files listed = s.new_files;
             listed.push_back({"Talvon/x.lua", "x"});
             s.relist(addons_test::listing_json(listed));
           },
       .line = fell_back(R"(file list: "Talvon/x.lua" is outside WowQuillory)"),
       .by_zip = true,
       .file_requests = 0},
      {.name = "nothing changed: rebuilt from the local files and swapped",
       .arrange = [](Scene& s) { addons_test::write_files(s.addons, s.new_files); },
       .line = downloaded(0),
       .file_requests = 0},
      {.name = "as many bytes changed as the zip has",
       .arrange =
           [](Scene& s) {
             // The listing claims a core.lua that makes the changed bytes
             // the zip's size exactly.
             const uint64_t zip = s.published.entry.size;
             // The changed bytes are to add up to the zip's size: with a zip of 3000 bytes and a
             // .toc of 100, core.lua is listed at 2900. Being equal is already enough for the zip
             // to be chosen.
             const uint64_t toc = s.new_files[0].second.size();
             std::string body = addons_test::listing_json(s.new_files);
             // Has to be the exact text listing_json writes for this file. If it were not found,
             // replace() would throw std::out_of_range.
             const std::string listed =
                 addons_test::listed_json("WowQuillory/core.lua", crypto::sha256_hex("-- core 2\n"),
                                          std::string_view("-- core 2\n").size());
             body.replace(body.find(listed), listed.size(),
                          addons_test::listed_json("WowQuillory/core.lua",
                                                   crypto::sha256_hex("-- core 2\n"), zip - toc));
             s.relist(body);
           },
       .line = "",  // set below: it names the zip's size
       .by_zip = true,
       .file_requests = 0},
      {.name = "a download that is not its digest",
       .arrange = [core_sha](Scene& s) { s.host.file("/files/" + core_sha, "-- core X\n"); },
       .line = fell_back(fmt::format("{}: sha256 mismatch", core_sha)),
       .by_zip = true},
      {.name = "a local file changed after it was found unchanged",
       .arrange =
           [](Scene& s) {
             s.between = [&s] {
               // "B\n" is as long as "A\n", so the size gives nothing away and only the digest can
               // tell that the file changed.
               testing_support::write_file(s.addons / "WowQuillory/data/a.lua", "B\n");
             };
           },
       .line = fell_back("WowQuillory/data/a.lua: not the listed file"),
       .by_zip = true,
       .file_requests = 2},
      {.name = "two paths sharing a digest: one download",
       .before_publish =
           [](Scene& s) {
             // Four paths differ from the old version: the .toc, core.lua and these two. Two of
             // them share one digest, which leaves three downloads.
             s.new_files.push_back({"WowQuillory/data/b.lua", "shared\n"});
             s.new_files.push_back({"WowQuillory/data/c.lua", "shared\n"});
           },
       .line = downloaded(3),
       .file_requests = 3},
      {.name = "a pipe at a listed path is changed and never read",
       .arrange =
           [](Scene& s) {
             // Opening a pipe for reading blocks until something writes to it, so an install that
             // tried to hash this path would hang. It counts as changed instead, the third beside
             // the .toc and core.lua.
             fs::remove(s.addons / "WowQuillory/data/a.lua");
             testing_support::make_fifo(s.addons / "WowQuillory/data/a.lua");
           },
       .line = downloaded(3),
       .file_requests = 3},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new host and a new game folder for each row, so the request counts start at zero.
    Scene s;
    // The order matters: the first hook changes what gets published, and the second needs the
    // paths and sizes that publishing has filled in.
    if (row.before_publish) row.before_publish(s);
    s.publish();
    if (row.arrange) row.arrange(s);
    std::string line = row.line;
    // The zip's size is known only after publish(), so this line cannot stand in the table. The
    // row is found by its name, and the two strings must stay the same.
    if (row.name == "as many bytes changed as the zip has") {
      line = fell_back(fmt::format("{} bytes changed: the zip is smaller", s.published.entry.size));
    }

    testing::internal::CaptureStderr();
    // The time limit turns an install that hangs, as one reading the pipe would, into a failed
    // check. `done` tells whether it ended, and `*done` whether it succeeded.
    const auto done = testing_support::within(60s, [&] {
      return addons::install_entry_locked(s.client, s.game.path(), kRow, s.published.entry,
                                          s.between);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << "the install did not end";
    ASSERT_TRUE(*done) << done->error();

    if (line.empty()) {
      // Both messages of the changed-files path contain these words, so their absence shows that
      // neither was written. Other output is allowed.
      EXPECT_THAT(err, Not(HasSubstr("changed files")));
    } else {
      EXPECT_THAT(err, HasSubstr(line));
    }
    // The whole tree is compared, so stray.lua must be gone and the files that were kept must be
    // there, whichever way the update went.
    EXPECT_EQ(addons_test::tree_of(s.addons, "WowQuillory"), addons_test::as_tree(s.new_files));
    EXPECT_FALSE(addons_test::staging_left(s.addons));
    EXPECT_EQ(s.host.count(s.published.zip_path), row.by_zip ? 1u : 0u);
    EXPECT_EQ(s.host.count(s.published.listing_path), row.listing_requests);
    if (row.file_requests) {
      EXPECT_EQ(s.file_requests(), *row.file_requests);
    }
  }
}

// A listing whose every check passes but whose changed file cannot be had
// at all: the zip is installed, and only its failure would reach the caller.
TEST(ChangedFiles, OnlyTheZipsFailureReachesTheCaller) {
  Scene s;
  s.publish();
  // The listing stays good and only the download of core.lua fails, which sends the install to the
  // zip; the zip then fails with a different status, so the two errors can be told apart.
  s.host.status("/files/" + crypto::sha256_hex("-- core 2\n"), 404);
  s.host.status(s.published.zip_path, 503);
  testing::internal::CaptureStderr();
  const auto done = addons::install_entry_locked(s.client, s.game.path(), kRow, s.published.entry);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(done);
  // The caller sees the zip's 503 alone, while the 404 that led there is only logged.
  EXPECT_EQ(done.error(), "quillory: download: 503 Service Unavailable");
  EXPECT_THAT(err, HasSubstr(fell_back("download: 404 Not Found")));
  // After both ways have failed, the old version is still in place, stray.lua included.
  EXPECT_EQ(addons_test::tree_of(s.addons, "WowQuillory"), addons_test::as_tree(s.old_files));
  EXPECT_FALSE(addons_test::staging_left(s.addons));
}

}  // namespace

/*
 * Builds throwaway client folders and checks which screenshot the search picks, what it returns
 * and when it refuses. Shots sets entry times by hand and passes a fixed clock, so ages are exact
 * to the second. Three outcomes are kept apart: a screenshot, an empty optional when nothing
 * qualifies, and an error when the chosen entry cannot be read. The last test takes the same path
 * through the command and its JSON arguments.
 */
#include "wow/screenshot.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <future>
#include <thread>

#include "game_app.h"
#include "support/temp_dir.h"

namespace wow_test {
namespace {

using testing_support::TempDir;
using testing_support::write_file;

constexpr uint64_t NOW = 1'700'000'000;

struct Shots {
  TempDir client;
  fs::path dir() const { return client.path() / "Screenshots"; }

  // The time is set last because writing the file would overwrite it.
  fs::path put(const std::string& name, uint64_t mtime, std::string_view bytes = "png!") {
    const fs::path p = dir() / name;
    write_file(p, bytes);
    set_time(p, mtime);
    return p;
  }
  // A file of `size` bytes without writing them.
  fs::path put_sized(const std::string& name, uint64_t mtime, uint64_t size) {
    const fs::path p = put(name, mtime, "");
    fs::resize_file(p, size);
    // Resizing changes the modification time again, so the one set by put has to be restored.
    set_time(p, mtime);
    return p;
  }
  fs::path link(const std::string& name, const fs::path& target, uint64_t mtime) {
    fs::create_directories(dir());
    const fs::path p = dir() / name;
    fs::create_symlink(target, p);
    set_time(p, mtime);
    return p;
  }
  // The entry's own time, for links too.
  static void set_time(const fs::path& p, uint64_t secs) {
    // lutimes does not follow links and takes the access time first, then the modification time. A
    // failed ASSERT here returns from this helper only; the calling test goes on.
    struct timeval tv[2] = {{static_cast<time_t>(secs), 0}, {static_cast<time_t>(secs), 0}};
    ASSERT_EQ(::lutimes(p.c_str(), tv), 0);
  }

  Result<std::optional<wow::Screenshot>> latest(uint64_t max_age, uint64_t now = NOW) const {
    return wow::latest_screenshot(client.path(), max_age, now);
  }
  // An error also comes back as nullopt, but it fails the test first, so comparing with nullopt
  // really means "no screenshot, no error".
  std::optional<std::string> latest_name(uint64_t max_age, uint64_t now = NOW) const {
    auto r = latest(max_age, now);
    EXPECT_TRUE(r) << r.error();
    if (!r || !*r) return std::nullopt;
    return (*r)->name;
  }
};

TEST(Screenshot, AgeBoundaries) {
  struct Row {
    const char* name;
    uint64_t taken;
    uint64_t max_age;
    bool found;
  };
  // The limit is inclusive: age 900 passes, 901 does not. A plain unsigned NOW - (NOW + 60) would
  // wrap to a huge age, so the future row pins that case to 0.
  const std::vector<Row> rows = {
      {"exactly the maximum age", NOW - 900, 900, true},
      {"one second older", NOW - 901, 900, false},
      {"from the future counts as age 0", NOW + 60, 0, true},
      {"age 0 in the current second", NOW, 0, true},
      {"age 0, one second back", NOW - 1, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Shots s;
    s.put("a.png", row.taken);
    EXPECT_EQ(s.latest_name(row.max_age).has_value(), row.found);
  }
}

TEST(Screenshot, OnlyTheNewestCountsEvenWhenTooOld) {
  Shots s;
  s.put("new.png", NOW - 1000);
  s.put("old.png", NOW - 2000);
  EXPECT_EQ(s.latest_name(900), std::nullopt);
  // At 1000 the age of new.png equals the limit and passes; at 900 it is over.
  EXPECT_EQ(s.latest_name(1000), "new.png");
}

TEST(Screenshot, SizeBoundaries) {
  {
    Shots s;
    s.put_sized("big.png", NOW, wow::SCREENSHOT_LIMIT);
    auto r = s.latest(900);
    ASSERT_TRUE(r && *r);
    // Base64 turns each started group of 3 bytes into 4 characters: 5 bytes give 4 * ((5 + 2) / 3)
    // = 8.
    EXPECT_EQ((*r)->data.size(), 4 * ((wow::SCREENSHOT_LIMIT + 2) / 3));
  }
  {
    Shots s;
    s.put("small.png", NOW - 10);
    s.put_sized("big.png", NOW, wow::SCREENSHOT_LIMIT + 1);
    // One byte over the limit rules out the newest file, and the search does not fall back to
    // small.png, which is only 10 seconds old.
    EXPECT_EQ(s.latest_name(900), std::nullopt);
  }
}

TEST(Screenshot, RecognisedNamesAndContent) {
  Shots s;
  s.put("SCREEN.PNG", NOW - 5, "hello");
  s.put("shot.Jpeg", NOW - 6);
  // These three are newer than SCREEN.PNG, so accepting any of them would change the result.
  s.put("shot.tga", NOW);
  s.put("noext", NOW);
  s.put(".png", NOW);
  fs::create_directories(s.dir() / "folder.jpg");
  // A new folder carries the real clock's time, which is later than NOW and would beat both
  // images. At NOW - 100 it is reached only after they are removed.
  Shots::set_time(s.dir() / "folder.jpg", NOW - 100);

  auto r = s.latest(900);
  ASSERT_TRUE(r && *r);
  EXPECT_EQ((*r)->name, "SCREEN.PNG");
  EXPECT_EQ((*r)->mime, "image/png");
  EXPECT_EQ((*r)->taken_at, NOW - 5);
  EXPECT_EQ((*r)->data, "aGVsbG8=");
  EXPECT_EQ(wow::to_json(*r),
            R"({"name":"SCREEN.PNG","takenAt":1699999995,"mime":"image/png","data":"aGVsbG8="})");

  fs::remove(s.dir() / "SCREEN.PNG");
  auto jpeg = s.latest(900);
  ASSERT_TRUE(jpeg && *jpeg);
  EXPECT_EQ((*jpeg)->mime, "image/jpeg");

  // The kind of entry is not tested while searching, but what is opened
  // must be a regular file.
  fs::remove(s.dir() / "shot.Jpeg");
  auto folder = s.latest(900);
  ASSERT_TRUE(folder) << folder.error();
  EXPECT_EQ(*folder, std::nullopt);
}

// Listings go by name, so among equal times the greater name wins, whatever
// the order the files were written in.
TEST(Screenshot, EqualTimesPickTheGreaterName) {
  Shots s;
  // Written from z down to a, so the last file written is a.png. Odd character codes get .png and
  // even ones .jpg: 'z' is 122, hence z.jpg.
  for (char c = 'z'; c >= 'a'; --c) s.put(std::string(1, c) + (c % 2 ? ".png" : ".jpg"), NOW);
  s.put("zz.tga", NOW);  // not a screenshot
  EXPECT_EQ(s.latest_name(900), "z.jpg");
}

TEST(Screenshot, MissingFolderOrNoScreenshots) {
  Shots s;
  EXPECT_EQ(s.latest_name(900), std::nullopt);
  fs::create_directories(s.dir());
  EXPECT_EQ(s.latest_name(900), std::nullopt);
}

// What a link leads to is checked when it is opened: the size in the
// listing is the link's own.
TEST(Screenshot, LinksAreCheckedWhenOpened) {
  TempDir outside;
  const fs::path huge = outside.path() / "huge.png";
  write_file(huge, "");
  fs::resize_file(huge, wow::SCREENSHOT_LIMIT + 1);
  const fs::path fifo = outside.path() / "pipe";
  // Opening a pipe for reading normally blocks until a writer appears, and this one has none.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path real = outside.path() / "real.png";
  write_file(real, "hello");

  struct Row {
    const char* name;
    fs::path target;
    bool found;
  };
  const std::vector<Row> rows = {
      {"a link to /dev/zero", "/dev/zero", false},
      {"a link to a file over the limit", huge, false},
      {"a link to a pipe", fifo, false},
      {"a link to a small file", real, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Shots s;
    s.link("x.png", row.target, NOW);
    // Run with a deadline: a read that follows the link blindly never ends.
    auto done = std::make_shared<std::promise<Result<std::optional<wow::Screenshot>>>>();
    auto result = done->get_future();
    // The thread is detached and holds its own path and a share of the promise. If it hangs, the
    // deadline can fail the test without joining it, and nothing it uses is destroyed.
    std::thread([done, client = s.client.path()] {
      done->set_value(wow::latest_screenshot(client, 900, NOW));
    }).detach();
    ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    auto r = result.get();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->has_value(), row.found);
  }
}

TEST(Screenshot, DanglingLinkIsAReadError) {
  Shots s;
  s.link("gone.png", s.client.path() / "nowhere.png", NOW);
  // Capturing ends before the first ASSERT, so an early return cannot leave stderr redirected.
  testing::internal::CaptureStderr();
  auto r = s.latest(900);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), wow::SCREENSHOT_UNREADABLE);
  // The cause goes to one diagnostic line.
  EXPECT_EQ(err, "screenshot " + (s.dir() / "gone.png").string() + ": No such file or directory\n");
}

TEST(Screenshot, Command) {
  GameApp h;
  // Having no folder chosen is answered with null here, not with an error.
  EXPECT_EQ(h.call("wow_latest_screenshot", R"({"maxAgeSecs":900})").json, "null");

  TempDir client;
  h.set_folder(client.path().string());
  write_file(client.path() / "Screenshots" / "now.jpg", "hello");
  const auto answer = h.call("wow_latest_screenshot", R"({"maxAgeSecs":900})");
  ASSERT_TRUE(answer.ok) << answer.json;
  const auto shot = Harness::parsed(answer);
  EXPECT_EQ(shot["name"], json::Value("now.jpg"));
  EXPECT_EQ(shot["mime"], json::Value("image/jpeg"));
  EXPECT_EQ(shot["data"], json::Value("aGVsbG8="));

  // Missing, negative and quoted numbers are all refused, and the message must name the argument.
  for (const char* args : {"{}", R"({"maxAgeSecs":-1})", R"({"maxAgeSecs":"900"})"}) {
    SCOPED_TRACE(args);
    const auto bad = h.call("wow_latest_screenshot", args);
    EXPECT_FALSE(bad.ok);
    EXPECT_THAT(bad.json, testing::HasSubstr("maxAgeSecs"));
  }
}

}  // namespace
}  // namespace wow_test

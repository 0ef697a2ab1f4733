// The staged folder's check, the swap and the recovery: the layouts a swap
// can leave behind, failed steps, and a process that dies at each step.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "addons/addons.h"
#include "addons/staging.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using addons::Staging;
using addons::Step;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

const addons::KnownAddon& kRow = *addons::find("quillory");

// A folder's files and their content, links as "-> target".
using Tree = std::map<std::string, std::string>;

Tree tree_of(const fs::path& root) {
  Tree t;
  if (!fs::exists(fs::symlink_status(root))) return t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      t[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      t[rel] = read_file(it->path());
    } else if (it->is_directory() && fs::is_empty(it->path())) {
      t[rel + "/"] = "";
    }
  }
  return t;
}

void write_addon(const fs::path& folder, std::string_view version) {
  write_file(folder / "WowQuillory.toc", fmt::format("## Version: {}\n", version));
  write_file(folder / "core.lua", fmt::format("-- {}\n", version));
}

const Tree kPrevious{{"WowQuillory.toc", "## Version: 1.0\n"}, {"core.lua", "-- 1.0\n"}};
const Tree kNew{{"WowQuillory.toc", "## Version: 2.0\n"}, {"core.lua", "-- 2.0\n"}};

// A game's AddOns folder with an addon's staging folder.
struct Layout {
  TempDir game;
  fs::path addons = game / "Interface/AddOns";
  Staging s = Staging::of(addons, kRow);

  Layout() { fs::create_directories(addons); }
  void live(std::string_view version) { write_addon(s.live(), version); }
  void staged(std::string_view version) { write_addon(s.staged(), version); }
  void old(std::string_view version) { write_addon(s.old(), version); }
  void marker() { write_file(s.marker(), ""); }
  Tree live_tree() const { return tree_of(s.live()); }
  bool staging_there() const { return fs::exists(fs::symlink_status(s.dir())); }
};

std::error_code fail_at(Step at, Step step) {
  return at == step ? std::make_error_code(std::errc::io_error) : std::error_code();
}

TEST(CheckStaged, TheTocMustSayTheManifestsVersion) {
  struct Case {
    std::string name;
    std::optional<std::string> toc;
    std::string manifest;
    std::optional<std::string> error;
  } cases[] = {
      {"equal by the rule", "## Version: v1.2.0\n", "1.2", std::nullopt},
      {"no version line", "## Title: Quillory\n", "1.2",
       "quillory: the download's .toc says version None, the manifest 1.2"},
      {"another version", "## Version: 1.3\n", "v1.2",
       R"(quillory: the download's .toc says version Some("1.3"), the manifest v1.2)"},
      {"no toc", std::nullopt, "1.2", "quillory: the download has no WowQuillory*.toc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tree;
    write_file(tree / "WowQuillory/core.lua", "--");
    if (c.toc) write_file(tree / "WowQuillory/WowQuillory.toc", *c.toc);
    const auto got =
        addons::check_staged(kRow, {.id = "quillory", .version = c.manifest}, tree.path());
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().text, *c.error);
    } else {
      EXPECT_TRUE(got) << got.error().text;
    }
  }
}

TEST(Staging, NamedAfterTheIdNotTheFolder) {
  const Staging s = Staging::of("/g/Interface/AddOns", *addons::find("quillory-search"));
  EXPECT_EQ(s.dir(), "/g/Interface/AddOns/.quillory-install-quillory-search");
  EXPECT_EQ(s.live(), "/g/Interface/AddOns/QuillorySearch");
  EXPECT_EQ(s.staged(), "/g/Interface/AddOns/.quillory-install-quillory-search/new/QuillorySearch");
}

TEST(Swap, ReplacesAndInstallsFirstTime) {
  Layout replace;
  replace.live("1.0");
  replace.staged("2.0");
  ASSERT_TRUE(addons::swap(replace.s));
  EXPECT_EQ(replace.live_tree(), kNew);
  EXPECT_EQ(tree_of(replace.s.old()), kPrevious);
  EXPECT_FALSE(fs::exists(replace.s.marker()));
  ASSERT_TRUE(addons::recover(replace.s));
  EXPECT_EQ(replace.live_tree(), kNew);
  EXPECT_FALSE(replace.staging_there());

  Layout first;
  first.staged("2.0");
  ASSERT_TRUE(addons::swap(first.s));
  EXPECT_FALSE(fs::exists(first.s.old()));
  ASSERT_TRUE(addons::recover(first.s));
  EXPECT_EQ(first.live_tree(), kNew);
  EXPECT_FALSE(first.staging_there());
}

TEST(Recover, WhatIsOnDiskDecides) {
  struct Case {
    std::string name;
    bool marker;
    std::optional<std::string> live;  // a version, or "stray": only a Sync.lua
    bool old;
    bool staged;
    Tree after;
    bool put_back;
  } cases[] = {
      {"died between the renames", true, std::nullopt, true, true, kPrevious, true},
      {"marker lost at a power cut", false, std::nullopt, true, true, kPrevious, true},
      {"marker lost, new folder gone too", false, std::nullopt, true, false, kPrevious, true},
      {"new version in, marker left", true, "2.0", true, false, kNew, false},
      {"new version in, marker gone", false, "2.0", true, false, kNew, false},
      {"a stray live folder appeared mid-swap", true, "stray", true, true, kPrevious, true},
      {"a stray, and the marker lost", false, "stray", true, true, kPrevious, true},
      {"marker only, live untouched", true, "1.0", false, true, kPrevious, false},
      {"staging only, first install", false, std::nullopt, false, true, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Layout l;
    if (c.marker) l.marker();
    if (c.live == "stray") {
      write_file(l.s.live() / "Sync.lua", "QuilloryCollectorSync = {}\n");
    } else if (c.live) {
      l.live(*c.live);
    }
    if (c.old) l.old("1.0");
    if (c.staged) l.staged("2.0");
    testing::internal::CaptureStderr();
    const auto done = addons::recover(l.s);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(l.live_tree(), c.after);
    EXPECT_FALSE(l.staging_there());
    EXPECT_EQ(err, c.put_back ? "addons: put back the earlier WowQuillory\n" : "");
  }
}

TEST(Recover, ASyncWriteBetweenTheRenamesLosesNothing) {
  // The collector's Sync.lua writer makes the live folder again after it was
  // moved aside: the new folder cannot move in over it.
  Layout l;
  l.live("1.0");
  l.staged("2.0");
  const auto swapped = addons::swap(l.s, [&](Step step) {
    if (step == Step::NewIn) write_file(l.s.live() / "Sync.lua", "QuilloryCollectorSync = {}\n");
    return std::error_code();
  });
  ASSERT_FALSE(swapped);
  EXPECT_TRUE(swapped.error().text.starts_with("move the new WowQuillory in: "))
      << swapped.error().text;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(addons::recover(l.s));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "addons: put back the earlier WowQuillory\n");
  EXPECT_EQ(l.live_tree(), kPrevious);
  EXPECT_FALSE(l.staging_there());
}

TEST(Recover, NothingThereIsNothingToDo) {
  Layout l;
  l.live("1.0");
  testing::internal::CaptureStderr();
  EXPECT_TRUE(addons::recover(l.s));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(l.live_tree(), kPrevious);
  EXPECT_EQ(tree_of(l.addons), (Tree{{"WowQuillory/WowQuillory.toc", "## Version: 1.0\n"},
                                     {"WowQuillory/core.lua", "-- 1.0\n"}}));
}

TEST(Recover, AFailedPutBackKeepsTheStagingFolder) {
  for (const Step failing : {Step::PutBack, Step::StrayAside}) {
    SCOPED_TRACE(static_cast<int>(failing));
    Layout l;
    l.marker();
    l.old("1.0");
    l.staged("2.0");
    if (failing == Step::StrayAside) write_file(l.s.live() / "Sync.lua", "x");
    const auto got = addons::recover(l.s, [&](Step step) { return fail_at(failing, step); });
    ASSERT_FALSE(got);
    const std::string io = std::make_error_code(std::errc::io_error).message();
    EXPECT_EQ(got.error().text,
              fmt::format("{} WowQuillory{}: {}; kept {}",
                          failing == Step::PutBack ? "put back" : "move the stray",
                          failing == Step::PutBack ? "" : " aside", io, l.s.dir().string()));
    EXPECT_EQ(tree_of(l.s.old()), kPrevious);
    // The next recovery finishes the job.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(addons::recover(l.s));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(l.live_tree(), kPrevious);
    EXPECT_FALSE(l.staging_there());
  }
}

TEST(Recover, AStagingPathThatIsNoFolderGoesItself) {
  // A link in the staging folder's place, to a folder that looks like an
  // interrupted swap: nothing behind the link is moved or removed.
  Layout l;
  TempDir elsewhere;
  write_file(elsewhere / "swapping", "");
  write_addon(elsewhere / "old", "9.9");
  write_addon(elsewhere / "new" / "WowQuillory", "8.8");
  const Tree before = tree_of(elsewhere.path());
  fs::create_directory_symlink(elsewhere.path(), l.s.dir());
  ASSERT_TRUE(addons::recover(l.s));
  EXPECT_FALSE(l.staging_there());
  EXPECT_EQ(tree_of(elsewhere.path()), before);
  EXPECT_FALSE(fs::exists(fs::symlink_status(l.s.live())));

  // A file in its place.
  write_file(l.s.dir(), "not a folder");
  ASSERT_TRUE(addons::recover(l.s));
  EXPECT_FALSE(l.staging_there());
}

TEST(Swap, FailedStepsAndTheRecoveryAfterThem) {
  const std::string io = std::make_error_code(std::errc::io_error).message();
  struct Case {
    Step step;
    std::string error;  // empty: the swap still succeeds
    Tree after;
  } cases[] = {
      {Step::Mark, "mark: " + io, kPrevious},
      {Step::LiveAside, "move WowQuillory aside: " + io, kPrevious},
      {Step::NewIn, "move the new WowQuillory in: " + io, kPrevious},
      {Step::Unmark, "", kNew},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Layout l;
    l.live("1.0");
    l.staged("2.0");
    testing::internal::CaptureStderr();
    const auto swapped = addons::swap(l.s, [&](Step step) { return fail_at(c.step, step); });
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.error.empty()) {
      EXPECT_TRUE(swapped);
      EXPECT_EQ(err, fmt::format("addons: unmark {}: {}\n", l.s.marker().string(), io));
    } else {
      ASSERT_FALSE(swapped);
      EXPECT_EQ(swapped.error().text, c.error);
    }
    testing::internal::CaptureStderr();
    ASSERT_TRUE(addons::recover(l.s));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(l.live_tree(), c.after);
    EXPECT_FALSE(l.staging_there());
  }
}

TEST(Recover, AStagingFolderThatCannotBeRemoved) {
  Layout l;
  l.staged("2.0");
  const auto got = addons::recover(l.s, [](Step step) { return fail_at(Step::Remove, step); });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, fmt::format("couldn't remove {}: {}", l.s.dir().string(),
                                          std::make_error_code(std::errc::io_error).message()));
  EXPECT_TRUE(l.staging_there());
}

// The child of a death test runs the test again from its start and must
// find the same folder: the parent names it in the environment, which the
// child inherits.
class SharedGame {
 public:
  SharedGame() {
    if (const char* inherited = std::getenv(kVariable)) {
      path_ = inherited;
      return;
    }
    owned_.emplace();
    path_ = owned_->path();
    ::setenv(kVariable, path_.c_str(), 1);
  }
  ~SharedGame() {
    if (owned_) ::unsetenv(kVariable);
  }
  const fs::path& path() const { return path_; }

 private:
  static constexpr const char* kVariable = "QY_ADDONS_CRASH_GAME";
  std::optional<TempDir> owned_;
  fs::path path_;
};

TEST(CrashInjection, EveryStepLeavesOneVersion) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SharedGame game;
  const fs::path addons = game.path() / "Interface/AddOns";
  const Staging s = Staging::of(addons, kRow);
  struct Case {
    bool replace;
    Step dies_at;
    Tree after;
  } cases[] = {
      {true, Step::Mark, kPrevious},  {true, Step::LiveAside, kPrevious},
      {true, Step::NewIn, kPrevious}, {true, Step::Unmark, kNew},
      {true, Step::Swapped, kNew},    {false, Step::Mark, {}},
      {false, Step::NewIn, {}},       {false, Step::Unmark, kNew},
      {false, Step::Swapped, kNew},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} dies at step {}", c.replace ? "replacement" : "first install",
                             static_cast<int>(c.dies_at)));
    // The same start in the test and in the child.
    fs::remove_all(game.path());
    fs::create_directories(addons);
    if (c.replace) write_addon(s.live(), "1.0");
    write_addon(s.staged(), "2.0");

    EXPECT_EXIT(
        {
          (void)addons::swap(s, [&](Step step) {
            if (step == c.dies_at) ::_exit(7);
            return std::error_code();
          });
          ::_exit(0);
        },
        testing::ExitedWithCode(7), "");

    testing::internal::CaptureStderr();
    const auto recovered = addons::recover(s);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(recovered) << recovered.error().text;
    EXPECT_EQ(tree_of(s.live()), c.after);
    EXPECT_FALSE(fs::exists(fs::symlink_status(s.dir())));
  }
}

}  // namespace

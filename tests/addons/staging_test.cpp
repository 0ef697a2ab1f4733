// The staged folder's check, the swap and the recovery: the layouts a swap
// can leave behind, failed steps, and a process that dies at each step.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "addons/addons.h"
#include "addons/staging.h"
#include "addons/status.h"
#include "ordinary_user.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using addons::Staging;
using addons::Step;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The lookup result is dereferenced with no check while the globals are set up, so the id
// "quillory" has to exist in the addon table for this test program to start at all.
const addons::KnownAddon& kRow = *addons::find("quillory");

// A folder's files and their content, links as "-> target".
using Tree = std::map<std::string, std::string>;

// A root that does not exist gives an empty tree, the same answer as an empty folder, so tests
// that care about the difference also check for existence. Folders that hold something show up
// only through their entries' paths.
Tree tree_of(const fs::path& root) {
  Tree t;
  if (!fs::exists(fs::symlink_status(root))) return t;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::end(it); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // Links must be tested first: is_regular_file and is_directory follow a link, so a link to a
    // file would otherwise be recorded as that file's content.
    if (it->is_symlink()) {
      t[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      t[rel] = read_file(it->path());
    } else if (it->is_directory() && fs::is_empty(it->path())) {
      // An empty folder has no file to stand for it, so it gets an entry of its own with a
      // trailing slash, for example "media/" with empty content.
      t[rel + "/"] = "";
    }
  }
  return t;
}

// The version goes into both files, so a folder holding one file of 1.0 and one of 2.0 equals
// neither kPrevious nor kNew.
void write_addon(const fs::path& folder, std::string_view version) {
  write_file(folder / "WowQuillory.toc", fmt::format("## Version: {}\n", version));
  write_file(folder / "core.lua", fmt::format("-- {}\n", version));
}

// These two trees spell out what write_addon produces for "1.0" and "2.0", and have to change
// together with its format strings.
const Tree kPrevious{{"WowQuillory.toc", "## Version: 1.0\n"}, {"core.lua", "-- 1.0\n"}};
const Tree kNew{{"WowQuillory.toc", "## Version: 2.0\n"}, {"core.lua", "-- 2.0\n"}};

// A game's AddOns folder with an addon's staging folder.
struct Layout {
  // The order of these members matters: addons is built from game, and s from addons, and members
  // are initialised in the order they are declared.
  TempDir game;
  fs::path addons = game / "Interface/AddOns";
  Staging s = Staging::of(addons, kRow);

  // Makes the AddOns folder alone. Neither the live addon nor the staging folder exists until a
  // test asks for it.
  Layout() { fs::create_directories(addons); }
  void live(std::string_view version) { write_addon(s.live(), version); }
  void staged(std::string_view version) { write_addon(s.staged(), version); }
  void old(std::string_view version) { write_addon(s.old(), version); }
  void marker() { write_file(s.marker(), ""); }
  Tree live_tree() const { return tree_of(s.live()); }
  // symlink_status looks at the entry itself, so a link at the staging path counts as there even
  // when its target is gone.
  bool staging_there() const { return fs::exists(fs::symlink_status(s.dir())); }
};

// Helper for the hooks that swap and recover consult with the step at hand. An empty error code
// lets the step go ahead; here only the chosen step gets an I/O error.
std::error_code fail_at(Step at, Step step) {
  return at == step ? std::make_error_code(std::errc::io_error) : std::error_code();
}

// A file system that cannot exchange two folders answers so.
std::error_code no_exchange(Step step) {
  // invalid_argument at Exchange makes swap fall back to two renames, LiveAside and then NewIn.
  // Another error at that step, such as io_error, is a failure and not a reason to fall back.
  return step == Step::Exchange ? std::make_error_code(std::errc::invalid_argument)
                                : std::error_code();
}

// Versions are compared by a rule and not as text: "v1.2.0" in the .toc matches "1.2" in the
// manifest, while "1.3" against "v1.2" is refused. The error text quotes both as they were
// written.
TEST(CheckStaged, TheTocMustSayTheManifestsVersion) {
  struct Case {
    std::string name;
    // With nullopt no .toc is written at all, which is a different case from a .toc without a
    // version line.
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
    // This file makes the addon folder exist in the "no toc" case too, so the error there is about
    // the missing .toc and not about a missing folder.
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

// Two ids could share a folder name, or differ from it in form, so the id appears in the staging
// name and the folder name only below "new" and in the live path.
TEST(Staging, NamedAfterTheIdNotTheFolder) {
  const Staging s = Staging::of("/g/Interface/AddOns", *addons::find("quillory-search"));
  EXPECT_EQ(s.dir(), "/g/Interface/AddOns/.quillory-install-quillory-search");
  EXPECT_EQ(s.live(), "/g/Interface/AddOns/QuillorySearch");
  EXPECT_EQ(s.staged(), "/g/Interface/AddOns/.quillory-install-quillory-search/new/QuillorySearch");
}

// Covers the three ways a swap can go. An exchange leaves the earlier version in staged(), two
// renames leave it in old(), and a first install leaves none. In each, recover then clears the
// staging folder and keeps the new version live.
TEST(Swap, ReplacesAndInstallsFirstTime) {
  Layout replace;
  replace.live("1.0");
  replace.staged("2.0");
  ASSERT_TRUE(addons::swap(replace.s));
  EXPECT_EQ(replace.live_tree(), kNew);
  EXPECT_EQ(tree_of(replace.s.staged()), kPrevious);  // exchanged
  // The marker stands while a swap is under way, so a finished swap must have taken it away.
  EXPECT_FALSE(fs::exists(replace.s.marker()));
  ASSERT_TRUE(addons::recover(replace.s));
  EXPECT_EQ(replace.live_tree(), kNew);
  EXPECT_FALSE(replace.staging_there());

  Layout renames;
  renames.live("1.0");
  renames.staged("2.0");
  ASSERT_TRUE(addons::swap(renames.s, no_exchange));
  EXPECT_EQ(renames.live_tree(), kNew);
  EXPECT_EQ(tree_of(renames.s.old()), kPrevious);
  ASSERT_TRUE(addons::recover(renames.s));
  EXPECT_EQ(renames.live_tree(), kNew);
  EXPECT_FALSE(renames.staging_there());

  Layout first;
  first.staged("2.0");
  ASSERT_TRUE(addons::swap(first.s));
  // With no live folder there was nothing to move aside.
  EXPECT_FALSE(fs::exists(first.s.old()));
  ASSERT_TRUE(addons::recover(first.s));
  EXPECT_EQ(first.live_tree(), kNew);
  EXPECT_FALSE(first.staging_there());
}

// An earlier version in old() is put back when the live folder is missing or is a stray, whether
// or not the marker survived. If the live folder holds an addon, it stays. A staged version is
// never brought in by the recovery: the last row ends with nothing live.
TEST(Recover, WhatIsOnDiskDecides) {
  struct Case {
    std::string name;
    bool marker;
    std::optional<std::string> live;  // a version, or "stray": only a Sync.lua
    bool old;
    bool staged;
    Tree after;
    // Whether the recovery has to report on stderr that it put the earlier version back; in the
    // other rows it must stay silent.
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
    // Comparing an empty optional with a string gives false, so rows without a live folder pass
    // both branches and create nothing.
    if (c.live == "stray") {
      write_file(l.s.live() / "Sync.lua", "QuilloryCollectorSync = {}\n");
    } else if (c.live) {
      l.live(*c.live);
    }
    // The folder moved aside is 1.0 and the staged one 2.0 in these rows, so the content found
    // live afterwards tells where it came from.
    if (c.old) l.old("1.0");
    if (c.staged) l.staged("2.0");
    testing::internal::CaptureStderr();
    const auto done = addons::recover(l.s);
    // The capture ends before the assertion, so a failing row does not leave stderr captured when
    // the test returns early.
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
    // The hook is called before the step is carried out. At NewIn the live folder has already been
    // moved aside, so this write creates it anew, and a rename cannot replace a folder that is not
    // empty.
    if (step == Step::NewIn) write_file(l.s.live() / "Sync.lua", "QuilloryCollectorSync = {}\n");
    return no_exchange(step);
  });
  ASSERT_FALSE(swapped);
  // Only the start is compared, because the rest is the system's own message for the failed
  // rename. The swap does not put the old version back itself; that is left to recover.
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
  // Compares the whole AddOns folder, so a marker, staging folder or other leftover created by the
  // recovery would show up here.
  EXPECT_EQ(tree_of(l.addons), (Tree{{"WowQuillory/WowQuillory.toc", "## Version: 1.0\n"},
                                     {"WowQuillory/core.lua", "-- 1.0\n"}}));
}

// Putting back can fail at the rename itself, or one step earlier when a stray live folder has to
// make way. In both cases old() is the one copy of the earlier version, so the staging folder must
// not be removed.
TEST(Recover, AFailedPutBackKeepsTheStagingFolder) {
  for (const Step failing : {Step::PutBack, Step::StrayAside}) {
    SCOPED_TRACE(static_cast<int>(failing));
    Layout l;
    l.marker();
    l.old("1.0");
    l.staged("2.0");
    // StrayAside is reached only if something occupies the live path, so this row needs a stray
    // folder.
    if (failing == Step::StrayAside) write_file(l.s.live() / "Sync.lua", "x");
    const auto got = addons::recover(l.s, [&](Step step) { return fail_at(failing, step); });
    ASSERT_FALSE(got);
    const std::string io = std::make_error_code(std::errc::io_error).message();
    // The two texts have the form "put back WowQuillory: <error>; kept <folder>" and "move the
    // stray WowQuillory aside: <error>; kept <folder>".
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
  // The link stands exactly where the staging folder would be, and its target has a marker, an old
  // version and a new one. Followed, it would lead the recovery to put 9.9 back as the live addon.
  fs::create_directory_symlink(elsewhere.path(), l.s.dir());
  ASSERT_TRUE(addons::recover(l.s));
  EXPECT_FALSE(l.staging_there());
  EXPECT_EQ(tree_of(elsewhere.path()), before);
  // No live folder may appear, since that would mean something was moved out from behind the link.
  EXPECT_FALSE(fs::exists(fs::symlink_status(l.s.live())));

  // A file in its place.
  write_file(l.s.dir(), "not a folder");
  ASSERT_TRUE(addons::recover(l.s));
  EXPECT_FALSE(l.staging_there());
}

// A failure up to NewIn fails the swap, and the recovery ends with the earlier version. By Unmark
// the new version is already in, so a failure there is only reported and the new version stays.
TEST(Swap, FailedStepsAndTheRecoveryAfterThem) {
  const std::string io = std::make_error_code(std::errc::io_error).message();
  struct Case {
    Step step;
    // Without this the exchange succeeds and the LiveAside and NewIn steps of a replacement are
    // not reached.
    bool renames;       // the file system cannot exchange
    std::string error;  // empty: the swap still succeeds
    Tree after;
  } cases[] = {
      {Step::Mark, false, "mark: " + io, kPrevious},
      {Step::Exchange, false, "move the new WowQuillory in: " + io, kPrevious},
      {Step::LiveAside, true, "move WowQuillory aside: " + io, kPrevious},
      {Step::NewIn, true, "move the new WowQuillory in: " + io, kPrevious},
      {Step::Unmark, false, "", kNew},
      {Step::Unmark, true, "", kNew},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Layout l;
    l.live("1.0");
    l.staged("2.0");
    testing::internal::CaptureStderr();
    const auto swapped = addons::swap(l.s, [&](Step step) {
      // Refuses the exchange first, so that the swap gets as far as the rename step that is to
      // fail.
      if (c.renames && step == Step::Exchange) return no_exchange(step);
      return fail_at(c.step, step);
    });
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.error.empty()) {
      EXPECT_TRUE(swapped);
      EXPECT_EQ(err, fmt::format("addons: unmark {}: {}\n", l.s.marker().string(), io));
    } else {
      ASSERT_FALSE(swapped);
      EXPECT_EQ(swapped.error().text, c.error);
    }
    testing::internal::CaptureStderr();
    // In the Unmark rows the swap could not clear its marker, and the recovery must not take that
    // as a reason to go back to 1.0.
    ASSERT_TRUE(addons::recover(l.s));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(l.live_tree(), c.after);
    EXPECT_FALSE(l.staging_there());
  }
}

TEST(Recover, AStagingFolderThatCannotBeRemovedStandsInNoInstallsWay) {
  const std::string io = std::make_error_code(std::errc::io_error).message();
  // It is moved aside, where the same recovery tries again (here, with
  // success).
  Layout l;
  l.staged("2.0");
  testing::internal::CaptureStderr();
  // The hook refuses each Remove it is asked about, yet the folder is gone at the end: the second
  // try, on the folder moved aside, is not stopped by it.
  ASSERT_TRUE(addons::recover(l.s, [](Step step) { return fail_at(Step::Remove, step); }));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            fmt::format("addons: couldn't remove {}: {}; moved it to {}\n", l.s.dir().string(), io,
                        l.s.discarded(1).string()));
  EXPECT_FALSE(l.staging_there());
  EXPECT_FALSE(fs::exists(fs::symlink_status(l.s.discarded(1))));
  l.live("1.0");
  l.staged("2.0");
  ASSERT_TRUE(addons::swap(l.s));
  ASSERT_TRUE(addons::recover(l.s));
  EXPECT_EQ(l.live_tree(), kNew);
  // One entry is left, the live addon. The iterator also returns names starting with a dot, so a
  // staging or discarded folder would be counted.
  EXPECT_EQ(std::distance(fs::directory_iterator(l.addons), fs::directory_iterator()), 1);

  // Where it cannot be moved either, it stays and is reported.
  Layout stuck;
  stuck.staged("2.0");
  const auto got = addons::recover(stuck.s, [](Step step) {
    // Fails both PutAside and Remove. The staging path then stays occupied, which is why the
    // recovery returns an error here and not just a message on stderr.
    return step == Step::PutAside ? fail_at(step, step) : fail_at(Step::Remove, step);
  });
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, fmt::format("couldn't remove {}: {}", stuck.s.dir().string(), io));
  EXPECT_TRUE(stuck.staging_there());
}

TEST(Recover, AFolderOfAnotherUserWaitsAsideUntilItCanGo) {
  // A read-only folder its owner may not change: another user's.
  Layout l;
  l.live("1.0");
  // The live addon is whole, so the recovery has nothing to put back and only has to remove the
  // staging folder.
  write_file(l.s.old() / "theirs/x.lua", "x");
  // Giving a file away needs privileges, so the test is skipped where the process lacks them.
  if (::chown((l.s.old() / "theirs").c_str(), 65534, 65534) != 0) {
    GTEST_SKIP() << "needs to give a folder to another user";
  }
  fs::permissions(l.s.old() / "theirs", fs::perms(0555));
  // Root is not held back by permission bits, so the recovery has to run without that power for
  // the read-only folder to stop it. An ASSERT inside the lambda leaves only the lambda, not the
  // test.
  addons_test::as_ordinary_user([&] {
    testing::internal::CaptureStderr();
    EXPECT_TRUE(addons::recover(l.s));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(err.starts_with("addons: couldn't remove ")) << err;
    EXPECT_FALSE(l.staging_there());
    // The next install goes ahead; the folder still cannot go.
    l.staged("2.0");
    ASSERT_TRUE(addons::swap(l.s));
    EXPECT_TRUE(addons::recover(l.s));
    EXPECT_EQ(l.live_tree(), kNew);
    // The staging folder was moved as a whole, so the path below discarded(1) still begins with
    // "old".
    EXPECT_TRUE(fs::exists(l.s.discarded(1) / "old/theirs/x.lua"));
  });
  // Once it can, the next recovery removes it.
  ASSERT_EQ(::chown((l.s.discarded(1) / "old/theirs").c_str(), ::getuid(), ::getgid()), 0);
  addons_test::as_ordinary_user([&] { EXPECT_TRUE(addons::recover(l.s)); });
  EXPECT_EQ(std::distance(fs::directory_iterator(l.addons), fs::directory_iterator()), 1);
}

// The mounts below `path`, deepest first, as the kernel lists them.
std::vector<std::string> mounts_below(const fs::path& path) {
  std::vector<std::string> found;
  std::istringstream table(read_file("/proc/self/mountinfo"));
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    // The mount point is the fifth field of a mountinfo line; the four before it are read just to
    // get past them.
    fields >> id >> parent >> device >> root >> point;
    // The added slash keeps out the path itself and neighbours that merely share its beginning:
    // "/tmp/a" does not match "/tmp/ab".
    if (point.starts_with(path.string() + "/")) found.push_back(point);
  }
  // In descending order a longer path comes before the path it starts with, so a nested mount is
  // unmounted before the one that holds it.
  std::ranges::sort(found, std::greater<>());
  return found;
}

// Whatever the test mounted below `path` is unmounted when it ends.
struct UnmountBelow {
  fs::path path;
  ~UnmountBelow() {
    // MNT_DETACH takes the mount out of the tree even while it is in use.
    for (const std::string& p : mounts_below(path)) ::umount2(p.c_str(), MNT_DETACH);
  }
};

TEST(Recover, WhatIsMountedInsideTheAddonIsNotItsToRemove) {
  // A folder of the same file system bound into the addon, and a file
  // system of its own: each keeps its content and modes when the addon is
  // replaced.
  for (const bool own_file_system : {false, true}) {
    SCOPED_TRACE(own_file_system ? "a file system of its own" : "a folder bound in");
    Layout l;
    TempDir elsewhere;
    // Declared after both temporary folders and so destroyed before them: the mounts are gone by
    // the time those folders are deleted, and deletion does not run into a mounted folder. This
    // also holds when the test skips or fails early.
    const UnmountBelow unmount{l.game.path()};
    l.live("1.0");
    const fs::path point = l.s.live() / "media/shared";
    fs::create_directories(point);
    const int mounted = own_file_system ? ::mount("qytest", point.c_str(), "tmpfs", 0, "mode=0755")
                                        : ::mount(elsewhere.path().c_str(), point.c_str(), nullptr,
                                                  MS_BIND, nullptr);
    if (mounted != 0) GTEST_SKIP() << "needs to mount a file system";
    write_file(point / "keep/a.lua", "keep");
    // The unusual mode is a probe: a recovery that made folders writable on its way through the
    // mount would be caught by the check below.
    fs::permissions(point / "keep", fs::perms(0555));
    l.staged("2.0");
    ASSERT_TRUE(addons::swap(l.s));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(addons::recover(l.s));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(l.live_tree(), kNew);
    // A mount moves along with the folder it sits in, so after the swap and recovery it is no
    // longer at `point`. Its present place is read from the kernel's list.
    const auto points = mounts_below(l.game.path());
    ASSERT_EQ(points.size(), 1U);
    const fs::path keep = fs::path(points[0]) / "keep";
    std::error_code ec;
    EXPECT_EQ(fs::status(keep, ec).permissions() & fs::perms::all, fs::perms(0555));
    EXPECT_EQ(read_file(keep / "a.lua"), "keep");
    fs::permissions(keep, fs::perms(0755), ec);
    ASSERT_EQ(::umount2(points[0].c_str(), MNT_DETACH), 0);
    // Once nothing is mounted there, the next recovery removes what is left.
    EXPECT_TRUE(addons::recover(l.s));
    EXPECT_EQ(std::distance(fs::directory_iterator(l.addons), fs::directory_iterator()), 1);
  }
}

// The child of a death test runs the test again from its start and must
// find the same folder: the parent names it in the environment, which the
// child inherits.
class SharedGame {
 public:
  SharedGame() {
    // In the child the path comes from the environment and owned_ stays empty, so the child
    // neither deletes the folder nor unsets the variable.
    if (const char* inherited = std::getenv(kVariable)) {
      path_ = inherited;
      return;
    }
    owned_.emplace();
    path_ = owned_->path();
    ::setenv(kVariable, path_.c_str(), 1);
  }
  ~SharedGame() {
    // Only the process that made the folder clears the name; otherwise a later SharedGame in this
    // process would take up a path that has been deleted.
    if (owned_) ::unsetenv(kVariable);
  }
  const fs::path& path() const { return path_; }

 private:
  static constexpr const char* kVariable = "QY_ADDONS_CRASH_GAME";
  std::optional<TempDir> owned_;
  fs::path path_;
};

TEST(CrashInjection, EveryStepLeavesOneVersion) {
  // This style starts the program afresh for the child instead of only forking, which is why the
  // folder has to be shared through SharedGame.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const SharedGame game;
  const fs::path addons = game.path() / "Interface/AddOns";
  const Staging s = Staging::of(addons, kRow);
  struct Case {
    bool replace;
    bool renames;  // the file system cannot exchange
    // The process ends on reaching this step, before it is carried out. Dying at NewIn therefore
    // leaves the old version aside and nothing live, while dying at Unmark finds the new version
    // already in.
    Step dies_at;
    Tree after;
  } cases[] = {
      {true, false, Step::Mark, kPrevious},     {true, false, Step::Exchange, kPrevious},
      {true, false, Step::Unmark, kNew},        {true, false, Step::Swapped, kNew},
      {true, true, Step::LiveAside, kPrevious}, {true, true, Step::NewIn, kPrevious},
      {true, true, Step::Unmark, kNew},         {false, false, Step::Mark, {}},
      {false, false, Step::NewIn, {}},          {false, false, Step::Unmark, kNew},
      {false, false, Step::Swapped, kNew},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} dies at step {}{}", c.replace ? "replacement" : "first install",
                             static_cast<int>(c.dies_at), c.renames ? " (renames)" : ""));
    // The same start in the test and in the child.
    fs::remove_all(game.path());
    fs::create_directories(addons);
    if (c.replace) write_addon(s.live(), "1.0");
    write_addon(s.staged(), "2.0");

    EXPECT_EXIT(
        {
          (void)addons::swap(s, [&](Step step) {
            // _exit runs no destructors or exit handlers, so nothing gets tidied up on the way
            // out. Code 7 proves that the step was reached; a swap that ran to its end would exit
            // with 0 and fail the case.
            if (step == c.dies_at) ::_exit(7);
            return c.renames ? no_exchange(step) : std::error_code();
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

// A tree left in the staging folder by an earlier version, deeper than the
// process may hold folders open and with paths longer than the system
// names whole: the recovery still removes it.
TEST(Recover, RemovesATreeOfAnyDepth) {
  Layout l;
  l.live("1.0");
  fs::create_directories(l.s.old());
  {
    // The tree is built relative to an open folder, because its full path would be too long to
    // pass: 300 levels of 40 characters and a slash make 12,300, above Linux's limit of 4096.
    int here = ::open(l.s.old().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(here, 0);
    const std::string name(40, 'd');
    for (int level = 0; level < 300; ++level) {
      ASSERT_EQ(::mkdirat(here, name.c_str(), 0755), 0);
      const int file = ::openat(here, "f.lua", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(file, 0);
      ::close(file);
      const int next = ::openat(here, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(here);
      // Checked only after `here` is closed, so a failed open does not leave the parent's
      // descriptor behind.
      ASSERT_GE(next, 0);
      here = next;
    }
    ::close(here);
  }
  struct rlimit saved {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit low = saved;
  // 128 descriptors are fewer than the 300 levels, so a removal that kept each level open would
  // run out. Only the soft limit is lowered, which lets the process raise it again afterwards.
  low.rlim_cur = 128;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  testing::internal::CaptureStderr();
  const auto done = addons::recover(l.s);
  testing::internal::GetCapturedStderr();
  ::setrlimit(RLIMIT_NOFILE, &saved);
  // Asserted after the limit is restored, so a failure here does not leave later tests with 128
  // descriptors.
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_FALSE(l.staging_there());
  EXPECT_EQ(l.live_tree(), kPrevious);
}

// The status list read while another thread swaps the addon between two
// versions again and again: every reading names one of them.
TEST(Swap, AReaderFindsTheOldOrTheNewVersionNeverNone) {
  // The renames are the harder case: between the two there is no live folder, and the status list
  // must still name a version.
  for (const bool renames : {false, true}) {
    SCOPED_TRACE(renames ? "by two renames" : "by an exchange");
    Layout l;
    write_addon(l.s.live(), "2.0.0");
    std::atomic<bool> done{false};
    // Written by the swapping thread alone and read here after join, so it needs no lock; the
    // atomic flag is all the two threads share while running.
    std::string swap_error;
    std::thread swapper([&] {
      for (int i = 0; i < 250 && swap_error.empty(); ++i) {
        // The live folder starts at 2.0.0 and round 0 stages 3.0.0, round 1 2.0.0 and so on, so
        // each round really changes the version.
        write_addon(l.s.staged(), i % 2 == 0 ? "3.0.0" : "2.0.0");
        const auto hook = [&](Step step) {
          return renames ? no_exchange(step) : std::error_code();
        };
        if (auto swapped = addons::swap(l.s, hook); !swapped) swap_error = swapped.error().text;
        // Clears the earlier version out of the staging folder before the next round writes there.
        // It runs after a failed swap too, and an error of its own then replaces the swap's.
        if (auto recovered = addons::recover(l.s); !recovered) {
          swap_error = recovered.error().text;
        }
      }
      // Also reached when an error ends the loop early, so the reader below does not spin for
      // ever.
      done = true;
    });
    std::map<std::string, int> readings;
    while (!done) {
      for (const auto& row : addons::status_list(l.game.path())) {
        if (row.id != "quillory") continue;
        // A missing addon or version is counted under a name of its own, which the check after the
        // join then rejects.
        ++readings[!row.installed ? "not installed" : row.version.value_or("no version")];
      }
    }
    swapper.join();
    EXPECT_EQ(swap_error, "");
    for (const auto& [reading, count] : readings) {
      EXPECT_TRUE(reading == "2.0.0" || reading == "3.0.0") << count << " readings: " << reading;
    }
  }
}

}  // namespace

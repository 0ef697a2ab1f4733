/*
 * Runs the file layer against real files, folders, links and pipes in temporary folders, and
 * checks both what it returns and what it leaves on disk. The write tests set up a state, call
 * write_atomic, then look at the target and at the temporary file beside it, since a wrong result
 * can hide in either. Environment variables are handed in through env_of, so the process's own do
 * not matter, while the umask belongs to the whole process and is changed through UmaskScope.
 * Calls that might block run under a time limit, so that a regression shows as a failure and not
 * as a hang.
 */
#include "files/files.h"
#include "files/held.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>
#include <vector>

#include "support/deadline.h"
#include "support/temp_dir.h"

using namespace std::chrono_literals;
using testing_support::make_fifo;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::within;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

// Gives the nine permission bits, without file type, set-id or sticky bits. stat() follows links,
// so for a link this is the mode of its target. If stat() fails the expectation reports it and the
// zeroed struct yields mode 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

// The map moves into the closure, so the lookup owns its variables and can be kept after the call.
// A name that is not in the map is nullopt, which differs from a variable set to "": the HOME
// cases below rely on that.
files::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// umask() returns the previous mask, so one call in the constructor both sets and saves. Restoring
// in the destructor covers the early return of a failed ASSERT too; otherwise the mask would leak
// into later tests. The mask is shared by the threads of the process.
class UmaskScope {
 public:
  explicit UmaskScope(mode_t m) : old_(::umask(m)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace

// Blanks at both ends and dots at both ends go, a character that does not fit becomes "_", and a
// name with nothing left becomes "_". So "../../etc/passwd" loses its first two dots and its
// slashes turn into underscores, giving "_.._etc_passwd"; dots in the middle stay. The result is
// therefore neither empty nor "." nor "..".
TEST(SafeName, Table) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"Mal'Ganis", "Mal_Ganis"},
      {"Area 52", "Area 52"},
      {"  Ænima/..  ", "Ænima_"},
      {"...", "_"},
      {"a\tb", "a_b"},
      {"", "_"},
      {"   ", "_"},
      {".", "_"},
      {" . ", "_"},
      {"\U0001F600", "_"},  // one underscore per character, whatever its length
      {"Zul'jin", "Zul_jin"},
      {"Ünter", "Ünter"},
      {"\u00A0Kel'Thuzad\u2003", "Kel_Thuzad"},
      {"a..b c", "a..b c"},
      {"../../etc/passwd", "_.._etc_passwd"},
      {"Ⅻ½", "Ⅻ½"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(files::safe_name(c.in), c.out);
  }
}

// Only the last extension gives way, so ".json.gz" becomes ".json.tmp", and a leading dot does not
// start an extension. Targets that differ only in the last extension share one temporary path,
// which the concurrent writers below depend on.
TEST(TempPath, ReplacesTheLastExtension) {
  struct Case {
    std::string_view target, tmp;
  } cases[] = {
      {"/d/settings.json", "/d/settings.tmp"},
      {"/d/Sync.lua", "/d/Sync.tmp"},
      {"/d/2024-05-01.json.gz", "/d/2024-05-01.json.tmp"},
      {"/d/noext", "/d/noext.tmp"},
      {"/d/.hidden", "/d/.hidden.tmp"},
      {"/d/x.tmp", "/d/x.tmp.tmp"},  // never the live file itself
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(files::temp_path(c.target), fs::path(c.tmp));
  }
}

// The first text is the longer one on purpose: writing over it in place without truncating would
// leave "second and longer".
TEST(WriteAtomic, CreatesMissingFoldersAndReplacesWhole) {
  TempDir dir;
  const fs::path target = dir / "a/b/c/settings.json";
  ASSERT_TRUE(files::write_atomic(target, "first, and longer", files::Access::Shared));
  ASSERT_TRUE(files::write_atomic(target, "second", files::Access::Shared));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_FALSE(fs::exists(dir / "a/b/c/settings.tmp"));
}

// The leftover stands for a save that was interrupted. It must neither make the creation of the
// temporary file fail nor leave its tail behind the two new bytes.
TEST(WriteAtomic, LeftoverTemporaryFileDoesNotBlockTheNextSave) {
  TempDir dir;
  write_file(dir / "settings.tmp", "half-written");
  ASSERT_TRUE(files::write_atomic(dir / "settings.json", "{}", files::Access::Shared));
  EXPECT_EQ(read_file(dir / "settings.json"), "{}");
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
}

// Here the temporary path is x.tmp.tmp, as the table above has it, so the new bytes are not
// written into the live file first.
TEST(WriteAtomic, TargetNamedTmpKeepsItsContentUntilReplaced) {
  TempDir dir;
  write_file(dir / "x.tmp", "old");
  ASSERT_TRUE(files::write_atomic(dir / "x.tmp", "new", files::Access::Shared));
  EXPECT_EQ(read_file(dir / "x.tmp"), "new");
}

// The wanted mode is 0600 or 0644 with the umask taken off: 0644 under 077 gives 0600. The rows
// with umask 0 matter most, as nothing but the mode asked for by write_atomic then keeps the file
// from being open to others.
TEST(WriteAtomic, ModesAreSetAtCreation) {
  struct Case {
    mode_t umask;
    files::Access access;
    mode_t mode;
  } cases[] = {
      {0, files::Access::Private, 0600},
      {0, files::Access::Shared, 0644},
      {022, files::Access::Shared, 0644},
      {077, files::Access::Shared, 0600},
  };
  TempDir dir;
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(i);
    UmaskScope scope(c.umask);
    // A new name for each row, so that no row replaces a file whose mode an earlier row had set.
    const fs::path target = dir / ("f" + std::to_string(i++) + ".json");
    ASSERT_TRUE(files::write_atomic(target, "x", c.access));
    EXPECT_EQ(mode_of(target), c.mode);
  }
}

// A failed write must not leave its temporary file: on a full volume it
// would keep the volume full, and the next save of anything would fail too.
TEST(WriteAtomic, FailedRenameRemovesTheTemporaryFile) {
  TempDir dir;
  // A target that is a non-empty folder cannot be replaced by a file.
  const fs::path target = dir / "state.json";
  // Writing "keep" also makes the folder state.json. The new content can then be written to
  // state.tmp in full, and it is the last step, the rename onto a folder, that fails.
  write_file(target / "keep", "old content");
  auto r = files::write_atomic(target, "new", files::Access::Private);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(target / "keep"), "old content");
  EXPECT_FALSE(fs::exists(dir / "state.tmp"));
}

TEST(WriteAtomic, FailedWriteRemovesTheTemporaryFile) {
  TempDir dir;
  const fs::path target = dir / "settings.json";
  write_file(target, "old content");
  // The file size limit makes write() fail with EFBIG part-way, as a full
  // volume would. Limits belong to the process, so the write runs in a child
  // that reports through its exit status.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 64 KiB are to be written and 4096 bytes fit, so the failure comes after part of the data is
    // on disk. SIGXFSZ has to be ignored first: its default action ends the process before write()
    // could return EFBIG.
    const struct rlimit limit = {.rlim_cur = 4096, .rlim_max = 4096};
    ::signal(SIGXFSZ, SIG_IGN);
    // Exit status 2 means that the limit could not be set, 1 that the write succeeded or failed
    // with another error, and 0 that it failed as expected. _exit() skips destructors and exit
    // handlers, so the child does not tear down its copy of the parent's temporary folder or test
    // state.
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(2);
    auto r = files::write_atomic(target, std::string(64 << 10, 'x'), files::Access::Shared);
    ::_exit(!r && r.error() == std::errc::file_too_large ? 0 : 1);
  }
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // With WNOHANG waitpid() returns 0 while the child still runs, so the parent can keep looking at
  // the clock. After a kill the second waitpid() collects the child, which would otherwise stay as
  // a zombie.
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      FAIL() << "the writing child did not finish";
    }
    std::this_thread::sleep_for(10ms);
  }
  // The exit status has a meaning only after a normal exit, so a child ended by a signal must be
  // ruled out first.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not fail with EFBIG";
  EXPECT_EQ(read_file(target), "old content");
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
}

// "file" is a regular file in the middle of the path, so no folder can be made below it. The
// caller gets the system's reason, not a general failure.
TEST(WriteAtomic, FailureToCreateTheParentIsReported) {
  TempDir dir;
  write_file(dir / "file", "x");
  auto r = files::write_atomic(dir / "file/below/settings.json", "{}", files::Access::Shared);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::not_a_directory);
}

// With Folders::Existing a missing parent is an error and stays missing. The same call succeeds
// once the folder is there, so the refusal depends on the folder alone.
TEST(WriteAtomic, ExistingFoldersOnlyNeverMakesAFolder) {
  TempDir dir;
  // The folder is missing, as while an addon's folder is swapped.
  const fs::path target = dir / "Addon/Sync.lua";
  auto r = files::write_atomic(target, "x", files::Access::Shared, files::Folders::Existing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir / "Addon"));

  fs::create_directory(dir / "Addon");
  // A fixed umask makes the expected 0644 independent of the one the tests were started with.
  UmaskScope scope(022);
  ASSERT_TRUE(files::write_atomic(target, "x", files::Access::Shared, files::Folders::Existing));
  EXPECT_EQ(read_file(target), "x");
  EXPECT_EQ(mode_of(target), 0644u);
}

// Writers 0 and 2 save to a.json, 1 and 3 to a.lua, and all four go through a.tmp. Without some
// exclusion between them one writer could rename another's half-written file, or find its own
// already gone; the first shows as wrong content, the second in the failure count.
TEST(WriteAtomic, ConcurrentWritersOfOneTemporaryPathNeverMixContent) {
  TempDir dir;
  // a.json and a.lua share the temporary file a.tmp.
  const fs::path targets[] = {dir / "a.json", dir / "a.lua"};
  std::vector<std::string> contents;
  for (int w = 0; w < 4; ++w) contents.push_back(std::string(200000, static_cast<char>('A' + w)));
  std::atomic<int> failures = 0;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    // The writer's number is captured by value because the loop variable changes while the threads
    // run; the rest outlives them thanks to the joins below.
    writers.emplace_back([&, w] {
      for (int round = 0; round < 25; ++round)
        if (!files::write_atomic(targets[w % 2], contents[w], files::Access::Private)) ++failures;
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < 2; ++t) {
    // Whichever writer came last may win, but it must be one of this target's two: a.json holds
    // 200000 times "A" or "C", a.lua "B" or "D". Content meant for the other target fails the
    // check as well.
    const std::string got = read_file(targets[t]);
    EXPECT_TRUE(got == contents[t] || got == contents[t + 2]) << "mixed content in target " << t;
  }
}

// An absolute XDG_DATA_HOME wins over HOME; without one the folder lies under HOME's .local/share.
TEST(DataDir, FollowsTheXdgFolders) {
  EXPECT_EQ(files::data_dir(env_of({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}})),
            fs::path("/x/data/com.talvon.desktop"));
  EXPECT_EQ(files::data_dir(env_of({{"HOME", "/home/u"}})),
            fs::path("/home/u/.local/share/com.talvon.desktop"));
  // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
  EXPECT_EQ(files::data_dir(env_of({{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}})),
            fs::path("/home/u/.local/share/com.talvon.desktop"));
}

// An empty or relative HOME counts as no home. data_dir itself makes the fallback folder, as the
// mode check shows, and must accept it when it finds it again: by the second call, and by the
// second round of the loop.
TEST(DataDir, BrokenHomeFallsBackToAPrivateTemporaryFolder) {
  TempDir tmp;
  for (const auto& home : {std::string(""), std::string("relative/home")}) {
    SCOPED_TRACE(home);
    auto env = env_of({{"HOME", home}, {"TMPDIR", tmp.path().string()}});
    const fs::path first = files::data_dir(env);
    EXPECT_EQ(first, tmp / "talvon");
    EXPECT_EQ(files::data_dir(env), first);
    EXPECT_EQ(mode_of(first), 0700u);
  }
  // Neither HOME nor TMPDIR is set here, so the runtime folder is what remains.
  TempDir run;
  EXPECT_EQ(files::data_dir(env_of({{"XDG_RUNTIME_DIR", run.path().string()}})), run / "talvon");
}

// data_dir returns a plain path and cannot report an error. The refusal shows in the path it gives
// instead: it is not the open folder, and a write below it fails, so the account file ends up
// nowhere.
TEST(DataDir, RefusesAFallbackFolderOthersCanWrite) {
  TempDir tmp;
  fs::create_directory(tmp / "talvon");
  fs::permissions(tmp / "talvon", fs::perms::all);  // 0777: anyone could plant files
  const fs::path dir = files::data_dir(env_of({{"TMPDIR", tmp.path().string()}}));
  EXPECT_NE(dir, tmp / "talvon");
  auto r = files::write_atomic(dir / "account.json", "{}", files::Access::Private);
  ASSERT_FALSE(r);
  EXPECT_TRUE(fs::is_empty(tmp / "talvon"));
}

// The folders that hold credentials: owner-only from their first moment,
// whatever the umask, and made so when found open.
TEST(PrivateFolder, MadeOwnerOnlyAtFirstStart) {
  for (mode_t umask : {mode_t{0}, mode_t{022}}) {
    SCOPED_TRACE(umask);
    UmaskScope scope(umask);
    TempDir tmp;
    const fs::path data = tmp / "share" / "app";
    // The output must stay empty: a folder first made with wider permissions and tightened
    // afterwards would end with the right mode but could print the "was open to others" line.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(files::Held::top(data, files::Make::Yes));
    ASSERT_TRUE(files::Held::open(data, data / "chatgpt", files::Make::Yes));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(mode_of(data), 0700u);
    EXPECT_EQ(mode_of(data / "chatgpt"), 0700u);
    // Under umask 022 this is 0755, under 0 it is 0777: the parent above the data folder gets no
    // special mode.
    EXPECT_EQ(mode_of(tmp / "share"), 0777u & ~umask);  // not ours: an ordinary folder

    // A private file's missing folders are owner-only too; a shared one's
    // are ordinary.
    ASSERT_TRUE(
        files::write_atomic(data / "archive" / "day" / "a.json", "{}", files::Access::Private));
    EXPECT_EQ(mode_of(data / "archive"), 0700u);
    EXPECT_EQ(mode_of(data / "archive" / "day"), 0700u);
    ASSERT_TRUE(files::write_atomic(tmp / "game" / "Sync.lua", "x", files::Access::Shared));
    EXPECT_EQ(mode_of(tmp / "game"), 0777u & ~umask);
  }
}

TEST(PrivateFolder, AnOpenFolderIsTightenedWithOneLine) {
  TempDir tmp;
  const fs::path dir = tmp / "app";
  fs::create_directory(dir);
  ::chmod(dir.c_str(), 0755);
  write_file(dir / "account.json", "{}");
  testing::internal::CaptureStderr();
  // The second call finds the folder at 0700 and has nothing to change or print, which is why
  // exactly one line is expected for two calls.
  ASSERT_TRUE(files::Held::top(dir)->keep_private());
  ASSERT_TRUE(files::Held::top(dir)->keep_private());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "files: " + dir.string() + " was open to others (0755); made owner-only\n");
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_EQ(read_file(dir / "account.json"), "{}");
}

// The link's target is left at 0777 so that following the link would be visible, either as a
// changed mode or as a printed line. Even with Make::Yes, what stands in the folder's place is
// neither replaced nor removed.
TEST(PrivateFolder, ALinkOrAFileInItsPlaceIsRefused) {
  TempDir tmp;
  const fs::path elsewhere = tmp / "elsewhere";
  fs::create_directory(elsewhere);
  ::chmod(elsewhere.c_str(), 0777);
  fs::create_directory(tmp / "app");
  // The parent is made owner-only beforehand, so that it gives no cause for a line of its own in
  // the captured output.
  fs::permissions(tmp / "app", fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory_symlink(elsewhere, tmp / "app" / "chatgpt");
  write_file(tmp / "app" / "plain", "x");

  testing::internal::CaptureStderr();
  const auto linked = files::Held::open(tmp / "app", tmp / "app" / "chatgpt", files::Make::Yes);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().link());
  EXPECT_FALSE(files::Held::open(tmp / "app", tmp / "app" / "plain", files::Make::Yes));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(mode_of(elsewhere), 0777u);  // the link's target is not touched
  EXPECT_TRUE(fs::is_symlink(tmp / "app" / "chatgpt"));
  EXPECT_EQ(read_file(tmp / "app" / "plain"), "x");
}

TEST(ReadAll, ReadsWholeFilesAndRefusesOversizedOnes) {
  TempDir dir;
  write_file(dir / "f", std::string(1000, 'x'));
  EXPECT_EQ(files::read_all(dir / "f").value().size(), 1000u);
  // The limit is in bytes: 1000 bytes against a limit of 999 is an error, not a shortened result.
  EXPECT_EQ(files::read_all(dir / "f", 999).error(), std::errc::file_too_large);
  EXPECT_EQ(files::read_all(dir / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files::read_all(dir.path()).error(), std::errc::is_a_directory);
  // Links are followed to what they lead to.
  fs::create_symlink(dir / "f", dir / "link");
  EXPECT_EQ(files::read_all(dir / "link").value().size(), 1000u);
}

// A pipe or a device named like a saved file is refused at once: a pipe
// would wait for a writer for ever, a device might never end.
TEST(ReadAll, RefusesAnythingButARegularFileWithoutWaiting) {
  TempDir dir;
  make_fifo(dir / "Talvon.lua");
  fs::create_symlink(dir / "Talvon.lua", dir / "link-to-pipe");
  fs::create_symlink("/dev/zero", dir / "zero");
  for (const fs::path& p : {dir / "Talvon.lua", dir / "link-to-pipe", dir / "zero"}) {
    SCOPED_TRACE(p);
    // The path is copied into the closure, so the call does not depend on the loop's variable. The
    // outer result of within() tells whether the call came back in time, the inner one what
    // read_all returned. The error must be the one for the kind of file: a size check alone would
    // report /dev/zero as too large.
    auto r = within(10s, [p] { return files::read_all(p, 1 << 20); });
    ASSERT_TRUE(r) << "read_all did not return";
    ASSERT_FALSE(*r);
    EXPECT_EQ(r->error(), files::not_regular_file());
    EXPECT_EQ(r->error().message(), "Not a regular file");
  }
}

TEST(ListDir, SortedByNameWhateverTheOrderOfCreation) {
  TempDir dir;
  std::vector<std::string> names;
  // Created from z down to a, so that a listing in order of creation comes out wrong.
  for (char c = 'z'; c >= 'a'; --c) names.push_back(std::string(1, c) + "-entry");
  names.push_back("\xff-not-utf8");
  names.push_back("B-upper");
  for (const auto& n : names) write_file(dir / n, "");
  // std::string compares bytes as unsigned values, so "B" (0x42) comes before "a" (0x61) and 0xFF
  // after both. The name that is not UTF-8 must come back byte for byte.
  std::sort(names.begin(), names.end());  // byte order: upper case first, 0xFF last
  std::vector<std::string> listed;
  const auto entries = files::list_dir(dir.path());
  ASSERT_TRUE(entries);
  for (const auto& e : *entries) {
    EXPECT_EQ(e.path, dir / e.name);
    listed.push_back(e.name);
  }
  EXPECT_EQ(listed, names);
}

// A link that leads nowhere stays in the listing as Unknown when links are followed, and is an
// ordinary Link when they are not. For entries that are not links both ways agree.
TEST(ListDir, KindsWithAndWithoutFollowingLinks) {
  TempDir dir;
  write_file(dir / "file", "x");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "folder", dir / "link-to-folder");
  fs::create_symlink(dir / "file", dir / "link-to-file");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  make_fifo(dir / "pipe");
  using files::Kind;
  // The rows are in the byte order of the names, since they are compared with the sorted listing
  // by index.
  struct Row {
    const char* name;
    Kind followed;
    Kind own;
  } rows[] = {
      {"dangling", Kind::Unknown, Kind::Link},         {"file", Kind::Regular, Kind::Regular},
      {"folder", Kind::Directory, Kind::Directory},    {"link-to-file", Kind::Regular, Kind::Link},
      {"link-to-folder", Kind::Directory, Kind::Link}, {"pipe", Kind::Other, Kind::Other},
  };
  const auto followed = files::list_dir(dir.path()).value();
  const auto own = files::list_dir(dir.path(), files::Links::Own).value();
  ASSERT_EQ(followed.size(), std::size(rows));
  ASSERT_EQ(own.size(), std::size(rows));
  for (size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(followed[i].name, rows[i].name);
    EXPECT_EQ(followed[i].kind, rows[i].followed);
    EXPECT_EQ(own[i].kind, rows[i].own);
  }
}

TEST(ListDir, UnlistableFolders) {
  TempDir dir;
  write_file(dir / "file", "x");
  make_fifo(dir / "pipe");
  fs::create_directory(dir / "empty");
  EXPECT_EQ(files::list_dir(dir / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files::list_dir(dir / "file").error(), std::errc::not_a_directory);
  // A pipe in place of a folder is refused without waiting for a writer.
  auto pipe = within(10s, [p = dir / "pipe"] { return files::list_dir(p); });
  ASSERT_TRUE(pipe) << "list_dir did not return";
  EXPECT_EQ(pipe->error(), std::errc::not_a_directory);
  EXPECT_TRUE(files::list_dir(dir / "empty").value().empty());
  // entries() gives an empty list where list_dir() gives an error, so its callers cannot tell a
  // missing folder from an empty one.
  EXPECT_TRUE(files::entries(dir / "missing").empty());
}

TEST(Stamp, SizeAndTimeWithNanoseconds) {
  TempDir dir;
  write_file(dir / "f", "12345");
  // The first time is that of access, the second that of modification. The 250 ns show that the
  // stamp does not round to whole seconds.
  const struct timespec times[2] = {{1'700'000'000, 250}, {1'700'000'000, 250}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "f").c_str(), times, 0), 0);
  fs::create_symlink(dir / "f", dir / "link");

  const auto st = files::stamp(dir / "link");
  ASSERT_TRUE(st);
  // Device, inode and change time cannot be chosen by the test, so they are taken from stat() on
  // the file itself. That they match the stamp of the link proves that the link was followed.
  struct stat raw {};
  ASSERT_EQ(::stat((dir / "f").c_str(), &raw), 0);
  EXPECT_EQ(*st, (files::Stamp{.device = raw.st_dev,
                               .inode = raw.st_ino,
                               .size = 5,
                               .sec = 1'700'000'000,
                               .nsec = 250,
                               .ctime_sec = raw.st_ctim.tv_sec,
                               .ctime_nsec = raw.st_ctim.tv_nsec}));
  EXPECT_EQ(st->seconds(), 1'700'000'000u);
  // The link's own metadata: its length is that of the path it holds.
  EXPECT_EQ(files::stamp(dir / "link", files::Links::Own)->size, (dir / "f").native().size());
  EXPECT_EQ(files::stamp(dir / "missing").error(), std::errc::no_such_file_or_directory);
  // seconds() is unsigned and stops at 0 for times before 1970, instead of wrapping to a huge
  // number.
  EXPECT_EQ((files::Stamp{.sec = -5}).seconds(), 0u);
}

// The text form kept in files written by earlier versions:
// "device.inode.size.mtime_ns.ctime_ns".
TEST(Stamp, TextFormReadsBackAndRefusesAnythingElse) {
  // Each time is one number of nanoseconds: 1'700'000'000 s and 250 ns become 1700000000000000250.
  const files::Stamp kept{.device = 2049,
                          .inode = 77,
                          .size = 5,
                          .sec = 1'700'000'000,
                          .nsec = 250,
                          .ctime_sec = 1'700'000'001,
                          .ctime_nsec = 0};
  EXPECT_EQ(kept.text(), "2049.77.5.1700000000000000250.1700000001000000000");
  EXPECT_EQ(files::Stamp::of_text(kept.text()), kept);
  // -2 s and 999'999'999 ns make -1000000001 ns. Reading it back has to round the seconds down:
  // plain division would give -1 s and -1 ns, which is not the same stamp.
  const files::Stamp before_1970{.sec = -2, .nsec = 999'999'999};
  EXPECT_EQ(before_1970.text(), "0.0.0.-1000000001.0");
  EXPECT_EQ(files::Stamp::of_text(before_1970.text()), before_1970);
  // Beyond 64-bit nanoseconds: the text reads back as another stamp, so the
  // file only looks changed.
  const files::Stamp far{.sec = int64_t{1} << 40};
  EXPECT_NE(files::Stamp::of_text(far.text()), far);
  // Too few fields, something after the last one, an empty field, a sign on the device and a
  // number beyond 64 bits are all refused, so a damaged text is not taken for a stamp.
  for (const char* bad : {"", "1.2.3.4", "1.2.3.4.5.", "1.2.3.4.5x", "a.2.3.4.5", "1..3.4.5",
                          "-1.2.3.4.5", "1.2.3.4.99999999999999999999"})
    EXPECT_EQ(files::Stamp::of_text(bad), std::nullopt) << bad;
}

namespace {

// The data folder is ours alone whichever way it is reached: through a link
// to an open folder it is made owner-only with one line; one that belongs
// to another user is refused.
TEST(HeldDataFolder, PrivateWhicheverWayItIsReached) {
  TempDir tmp;
  const fs::path real = tmp / "real";
  fs::create_directory(real);
  ::chmod(real.c_str(), 0777);
  fs::create_directory_symlink(real, tmp / "data");
  testing::internal::CaptureStderr();
  // A link is accepted for the top folder, unlike for a folder below it, and the mode changes on
  // the real folder. The printed line names the path that was asked for, not the one it leads to.
  ASSERT_TRUE(files::Held::top(tmp / "data")->keep_private());
  ASSERT_TRUE(files::Held::top(tmp / "data")->keep_private());
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "files: " + (tmp / "data").string() + " was open to others (0777); made owner-only\n");
  EXPECT_EQ(mode_of(real), 0700u);

  if (::geteuid() != 0) GTEST_SKIP() << "only root can hand a folder to another user";
  ASSERT_EQ(::chown(real.c_str(), 65534, 65534), 0);
  // The mode is already 0700 by now, so it is the owner alone that leads to the refusal.
  const auto refused = files::Held::top(tmp / "data")->keep_private();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Belongs to another user");
}

}  // namespace

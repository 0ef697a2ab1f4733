#include "files/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <thread>
#include <vector>

#include "support/temp_dir.h"

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

namespace {

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_mode & 0777;
}

files::EnvLookup env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

class UmaskScope {
 public:
  explicit UmaskScope(mode_t m) : old_(::umask(m)) {}
  ~UmaskScope() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace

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

TEST(WriteAtomic, CreatesMissingFoldersAndReplacesWhole) {
  TempDir dir;
  const fs::path target = dir / "a/b/c/settings.json";
  ASSERT_TRUE(files::write_atomic(target, "first, and longer", files::Access::Shared));
  ASSERT_TRUE(files::write_atomic(target, "second", files::Access::Shared));
  EXPECT_EQ(read_file(target), "second");
  EXPECT_FALSE(fs::exists(dir / "a/b/c/settings.tmp"));
}

TEST(WriteAtomic, LeftoverTemporaryFileDoesNotBlockTheNextSave) {
  TempDir dir;
  write_file(dir / "settings.tmp", "half-written");
  ASSERT_TRUE(files::write_atomic(dir / "settings.json", "{}", files::Access::Shared));
  EXPECT_EQ(read_file(dir / "settings.json"), "{}");
  EXPECT_FALSE(fs::exists(dir / "settings.tmp"));
}

TEST(WriteAtomic, TargetNamedTmpKeepsItsContentUntilReplaced) {
  TempDir dir;
  write_file(dir / "x.tmp", "old");
  ASSERT_TRUE(files::write_atomic(dir / "x.tmp", "new", files::Access::Shared));
  EXPECT_EQ(read_file(dir / "x.tmp"), "new");
}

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
    const fs::path target = dir / ("f" + std::to_string(i++) + ".json");
    ASSERT_TRUE(files::write_atomic(target, "x", c.access));
    EXPECT_EQ(mode_of(target), c.mode);
  }
}

TEST(WriteAtomic, FailedRenameLeavesTheOldTargetIntact) {
  TempDir dir;
  // A target that is a non-empty folder cannot be replaced by a file.
  const fs::path target = dir / "state.json";
  write_file(target / "keep", "old content");
  auto r = files::write_atomic(target, "new", files::Access::Private);
  ASSERT_FALSE(r);
  EXPECT_EQ(read_file(target / "keep"), "old content");
}

TEST(WriteAtomic, FailureToCreateTheParentIsReported) {
  TempDir dir;
  write_file(dir / "file", "x");
  auto r = files::write_atomic(dir / "file/below/settings.json", "{}", files::Access::Shared);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::not_a_directory);
}

TEST(WriteAtomic, ConcurrentWritersOfOneTemporaryPathNeverMixContent) {
  TempDir dir;
  // a.json and a.lua share the temporary file a.tmp.
  const fs::path targets[] = {dir / "a.json", dir / "a.lua"};
  std::vector<std::string> contents;
  for (int w = 0; w < 4; ++w) contents.push_back(std::string(200000, static_cast<char>('A' + w)));
  std::atomic<int> failures = 0;
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([&, w] {
      for (int round = 0; round < 25; ++round)
        if (!files::write_atomic(targets[w % 2], contents[w], files::Access::Private)) ++failures;
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < 2; ++t) {
    const std::string got = read_file(targets[t]);
    EXPECT_TRUE(got == contents[t] || got == contents[t + 2]) << "mixed content in target " << t;
  }
}

TEST(DataDir, FollowsTheXdgFolders) {
  EXPECT_EQ(files::data_dir(env_of({{"XDG_DATA_HOME", "/x/data"}, {"HOME", "/home/u"}})),
            fs::path("/x/data/com.talvon.desktop"));
  EXPECT_EQ(files::data_dir(env_of({{"HOME", "/home/u"}})),
            fs::path("/home/u/.local/share/com.talvon.desktop"));
  // A relative XDG_DATA_HOME is ignored, as the XDG rules say.
  EXPECT_EQ(files::data_dir(env_of({{"XDG_DATA_HOME", "rel"}, {"HOME", "/home/u"}})),
            fs::path("/home/u/.local/share/com.talvon.desktop"));
}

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
  TempDir run;
  EXPECT_EQ(files::data_dir(env_of({{"XDG_RUNTIME_DIR", run.path().string()}})), run / "talvon");
}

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

TEST(ReadAll, ReadsWholeFilesAndRefusesOversizedOnes) {
  TempDir dir;
  write_file(dir / "f", std::string(1000, 'x'));
  EXPECT_EQ(files::read_all(dir / "f").value().size(), 1000u);
  EXPECT_EQ(files::read_all(dir / "f", 999).error(), std::errc::file_too_large);
  EXPECT_EQ(files::read_all(dir / "missing").error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(files::read_all(dir.path()).error(), std::errc::is_a_directory);
  // An endless device stops at the cap instead of filling memory.
  fs::create_symlink("/dev/zero", dir / "zero");
  EXPECT_EQ(files::read_all(dir / "zero", 1 << 20).error(), std::errc::file_too_large);
}

// The whole-zip install: the check pass over every kind of bad archive, the
// unpacking limits, the checks after unpacking, and the install end to end
// against the fake addon host.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "addons/addons.h"
#include "addons/tree.h"
#include "addons/zip.h"
#include "archives.h"
#include "crypto/crypto.h"
#include "fakes/addon_host.h"
#include "ordinary_user.h"
#include "support/raw_zip.h"
#include "support/swap.h"
#include "support/temp_dir.h"
#include "text/text.h"

namespace {

namespace fs = std::filesystem;
using testing_support::raw_zip;
using testing_support::RawEntry;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The dereference is unchecked and runs while globals are set up, before any test: the id must be
// one that find knows.
const addons::KnownAddon& kRow = *addons::find("quillory");
constexpr std::string_view kToc = "WowQuillory/WowQuillory.toc";

// Size and hash are taken from the bytes given, so the entry fits them by construction. A test
// that wants a mismatch must change the bytes or a field afterwards. The default version is the
// one toc() writes by default.
addons::Entry entry_for(const std::string& bytes, std::string version = "1.2",
                        std::string url = "https://dl.quillory.example/addons/quillory.zip") {
  return {.id = "quillory",
          .version = std::move(version),
          .url = std::move(url),
          .sha256 = crypto::sha256_hex(bytes),
          .size = bytes.size(),
          .folders = {"WowQuillory"}};
}

// WowQuillory/d/d/.../f.lua, with `parts` parts in all.
std::string deep_name(size_t parts) {
  std::string name = "WowQuillory";
  // The count starts at 2 because the addon's folder and f.lua are parts too: deep_name(4) adds
  // two steps and gives WowQuillory/d/d/f.lua. Below 2 the result still has two parts.
  for (size_t i = 2; i < parts; ++i) name += "/d";
  return name + "/f.lua";
}

// With the default version the content is "## Version: 1.2\n", 16 bytes; the size sums in the
// limit tests count on that length.
RawEntry toc(std::string_view version = "1.2") {
  return {.name = std::string(kToc), .content = fmt::format("## Version: {}\n", version)};
}

// A game folder whose collector addon is at 1.0.
struct Game {
  // The members are initialised in the order they are declared and each path is built from the one
  // before, so dir must stay first and addons must stay ahead of live and staging.
  TempDir dir;
  // The member shares its name with the namespace. Lookup before :: skips data members, so
  // addons::Limits further down still means the namespace.
  fs::path addons = addons::addons_dir(dir.path());
  fs::path live = addons / "WowQuillory";
  fs::path staging = addons / ".quillory-install-quillory";
  Game() {
    write_file(live / "WowQuillory.toc", "## Version: 1.0\n");
    write_file(live / "core.lua", "-- 1.0\n");
  }
  // Compares both files' text, counts the entries of the live folder so that an added file shows
  // as well, and looks for the staging folder through symlink_status, which also sees a link that
  // points nowhere.
  bool untouched() const {
    return read_file(live / "WowQuillory.toc") == "## Version: 1.0\n" &&
           read_file(live / "core.lua") == "-- 1.0\n" &&
           std::distance(fs::directory_iterator(live), fs::directory_iterator()) == 2 &&
           !fs::exists(fs::symlink_status(staging));
  }
  // Gives "ok" or the error's text, so a test compares one string. The entry is made from the same
  // bytes, so size and hash agree and a refusal comes from the archive, its limits or its version.
  std::string job(const std::string& bytes, const addons::Limits& limits = {},
                  std::string version = "1.2") {
    // The capture must end before the result is returned, since googletest allows one stderr
    // capture at a time. Anything printed fails the test, even when the returned string is the
    // expected one.
    testing::internal::CaptureStderr();
    auto done =
        addons::unpack_job(dir.path(), kRow, entry_for(bytes, std::move(version)), bytes, limits);
    const std::string err = testing::internal::GetCapturedStderr();
    if (!err.empty()) ADD_FAILURE() << "unexpected diagnostics: " << err;
    return done ? "ok" : done.error().text;
  }
};

TEST(ZipCheck, BadInputIsRefusedBeforeAnythingIsWritten) {
  // In the GiB case this file declares 1,073,741,825 - 4,096 - 16 = 1,073,737,713 bytes. With the
  // folder and the 16 bytes of the .toc that makes one byte more than 2^30, while the real content
  // is empty.
  const std::string good = "WowQuillory/core.lua";
  struct Case {
    std::string name;
    std::vector<RawEntry> entries;
    // Compared in full. Paths appear quoted and escaped: a backslash is doubled and a line break
    // shows as \n, so a name from an archive cannot break the message into lines.
    std::string error;
  } cases[] = {
      {"parent step",
       {toc(), {.name = "WowQuillory/../x"}},
       R"(zip: unsafe path "WowQuillory/../x")"},
      {"outside from the start", {toc(), {.name = "../x"}}, R"(zip: unsafe path "../x")"},
      {"step back inside", {toc(), {.name = "A/../b"}}, R"(zip: unsafe path "A/../b")"},
      {"absolute", {toc(), {.name = "/WowQuillory/a"}}, R"(zip: unsafe path "/WowQuillory/a")"},
      {"drive", {toc(), {.name = "C:x"}}, R"(zip: unsafe path "C:x")"},
      {"backslash",
       {toc(), {.name = "WowQuillory\\a.lua"}},
       R"(zip: unsafe path "WowQuillory\\a.lua")"},
      {"macOS leftovers",
       {toc(), {.name = "__MACOSX/WowQuillory/._core.lua"}},
       R"(zip: "__MACOSX/WowQuillory/._core.lua" is outside WowQuillory)"},
      {"another folder",
       {{.name = "Talvon/Talvon.toc"}, toc()},
       R"(zip: "Talvon/Talvon.toc" is outside WowQuillory)"},
      {"the bare folder name",
       {{.name = "WowQuillory"}, toc()},
       R"(zip: "WowQuillory" is a file, not the folder)"},
      {"a link",
       {toc(), {.name = "WowQuillory/l", .content = "/etc", .mode = 0120777}},
       R"(zip: "WowQuillory/l" is a link)"},
      {"a link folder entry",
       {toc(), {.name = "WowQuillory/d/", .mode = 0120755}},
       R"(zip: "WowQuillory/d/" is a link)"},
      // The addon's folder takes its 4,096 bytes.
      {"over a GiB declared",
       {toc(),
        {.name = good,
         .declared = static_cast<uint32_t>(1'073'741'825u - 4096 - toc().content.size())}},
       "zip: unpacks to 1073741825 bytes"},
      {"a control character",
       {toc(), {.name = "WowQuillory/\n/../x"}},
       R"(zip: unsafe path "WowQuillory/\n/../x")"},
      {"65 parts deep",
       {toc(), {.name = deep_name(65)}},
       fmt::format("zip: {} is nested too deeply", text::quoted(deep_name(65)))},
      {"a folder entry 65 parts deep",
       {toc(), {.name = deep_name(65) + "/"}},
       fmt::format("zip: {} is nested too deeply", text::quoted(deep_name(65) + "/"))},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that what one case leaves behind cannot pass or fail the
    // next.
    Game game;
    EXPECT_EQ(game.job(raw_zip(c.entries)), c.error);
    EXPECT_TRUE(game.untouched());
  }

  std::vector<RawEntry> many{toc()};
  // With the .toc this makes 20,001 entries, one over the limit on entries, which has its own
  // message apart from the one for files and folders.
  for (int i = 1; i <= 20'000; ++i) many.push_back({.name = fmt::format("WowQuillory/{}", i)});
  Game game;
  EXPECT_EQ(game.job(raw_zip(many)), "zip: 20001 entries");
  EXPECT_TRUE(game.untouched());
  // With the addon's folder, 20,000 files make one too many.
  many.pop_back();
  // Now 20,000 entries pass the entry count, but the folder WowQuillory, which no entry names, is
  // counted with them: 20,001.
  EXPECT_EQ(game.job(raw_zip(many)), "zip: more than 20000 files and folders");
  EXPECT_TRUE(game.untouched());
  many.pop_back();
  // 19,999 files and one folder are exactly 20,000. This step has to come last, because it
  // replaces the addon and untouched() no longer holds.
  EXPECT_EQ(game.job(raw_zip(many)), "ok");
}

// Mode 0120777 is the one refused as a link in the test above; here the entry differs in its opsys
// of 0.
TEST(ZipCheck, ModesOnlyCountWhenTheArchiveRecordsAUnixOne) {
  // A DOS archive's attributes hold no Unix mode, whatever their high bits.
  const std::string bytes =
      raw_zip(std::vector<RawEntry>{toc(), {.name = "WowQuillory/a", .opsys = 0, .mode = 0120777}});
  auto zip = addons::Zip::open(bytes);
  ASSERT_TRUE(zip);
  EXPECT_TRUE(addons::check_archive(*zip, kRow));
}

// 2^29 + (2^29 - 4,096) + 4,096 for the folder is exactly 2^30, one byte less than the total
// refused above. The test stops at the check pass, as the real contents are empty and do not match
// the declared sizes.
TEST(ZipCheck, DeclaredTotalAtTheLimitPasses) {
  const std::string bytes =
      raw_zip(std::vector<RawEntry>{{.name = "WowQuillory/a", .declared = 1u << 29},
                                    {.name = "WowQuillory/b", .declared = (1u << 29) - 4096}});
  auto zip = addons::Zip::open(bytes);
  ASSERT_TRUE(zip);
  auto plan = addons::check_archive(*zip, kRow);
  ASSERT_TRUE(plan) << plan.error().text;
  // The archive has no .toc and still passes here: that is looked for after unpacking. The plan
  // has one item per entry, in the archive's order.
  ASSERT_EQ(plan->size(), 2u);
  EXPECT_EQ((*plan)[1].path, "WowQuillory/b");
}

TEST(ZipCheck, ThePlanTakesNoMoreMemoryThanTheArchive) {
  // As many entries as allowed beside the 63 folders they make, each as
  // deep as allowed: the plan must hold each name once, not each of its
  // parts as a text of its own.
  std::vector<RawEntry> entries{toc()};
  // Cuts the six characters of "/f.lua", which leaves a folder path of 63 parts; the number added
  // below is the 64th, the deepest allowed.
  const std::string folder = deep_name(64).substr(0, deep_name(64).size() - 6);
  // The loop adds 19,936 entries. With the .toc and the 63 folders on the shared path that is
  // 19,937 + 63 = 20,000, just at the limit.
  for (int i = 1; i < 20'000 - 63; ++i)
    entries.push_back({.name = fmt::format("{}/{}", folder, i)});
  const std::string bytes = raw_zip(entries);
  auto zip = addons::Zip::open(bytes);
  ASSERT_TRUE(zip);
  // Read after the archive is opened, so that the memory of the open zip is not counted, and read
  // again while the plan is still alive. uordblks is the number of heap bytes in use.
  const size_t before = mallinfo2().uordblks;
  auto plan = addons::check_archive(*zip, kRow);
  const size_t held = mallinfo2().uordblks - before;
  ASSERT_TRUE(plan) << plan.error().text;
  // A name kept in parts would need 64 std::string objects per entry, about 2 KB at 32 bytes each.
  // The archive spends a few hundred bytes on an entry, so the bound tells the two layouts apart.
  EXPECT_LT(held, bytes.size()) << "the plan of a " << bytes.size() << "-byte archive";
}

TEST(ZipCheck, FoldersCountAsWhatTheArchiveMakes) {
  // 5,000 folder entries in a 1.8 MB archive, each 64 parts deep on a
  // branch of its own, would make 315,000 folders.
  std::vector<std::pair<std::string, std::string>> bomb{
      {"WowQuillory/WowQuillory.toc", "## Version: 1.2\n"}};
  for (int i = 0; i < 5'000; ++i) {
    std::string name = fmt::format("WowQuillory/b{}", i);
    // The name starts with two parts, WowQuillory and bN, so counting from 3 to 64 adds 62 more.
    // Each branch then has 63 folders of its own, and 5,000 * 63 = 315,000.
    for (int part = 3; part <= 64; ++part) name += "/d";
    bomb.emplace_back(name + "/", "");
  }
  {
    Game game;
    // The archive has 5,001 entries, well within the entry limit, so the refusal has to come from
    // counting the folders that the paths imply.
    EXPECT_EQ(game.job(addons_test::libzip_archive(bomb)),
              "zip: more than 20000 files and folders");
    EXPECT_TRUE(game.untouched());
  }

  // Folders named by entries and folders only the paths name cost 4,096
  // bytes each on disk: the addon's folder, a, b and c here.
  const std::string sixteen(16, 'x');
  // Three entries make six things on disk: the folders WowQuillory, a, b and c, and two files.
  // WowQuillory and b are named by no entry of their own, and a has one.
  const std::vector<RawEntry> four_folders{
      {.name = "WowQuillory/a/", .declared = 0},
      {.name = std::string(kToc), .content = "## Version: 1.2\n"},
      {.name = "WowQuillory/b/c/f.lua", .content = sixteen}};
  // 16,384 for the four folders, 16 for the .toc and 16 for f.lua: 16,416 bytes.
  const uint64_t cost = 4 * 4096 + 16 + 16;
  // The same tree with sizes that lie: only the bytes written tell.
  std::vector<RawEntry> lying = four_folders;
  // Deflated, because the stored size of a deflated entry does not give away how much comes out of
  // it.
  lying[2].deflate = true;
  // The declared total drops to 16,384 + 16 + 1 = 16,401 and passes the check; the 16 bytes that
  // really come out bring the written total to 16,416, one over that case's limit.
  lying[2].declared = 1;
  struct Case {
    std::string name;
    std::vector<RawEntry> entries;
    // Each case sets one limit and leaves the others at their defaults, so a refusal can be traced
    // to the limit it names.
    addons::Limits limits;
    std::string result;
  } cases[] = {
      {"bytes at the limit", four_folders, {.declared = cost}, "ok"},
      {"a byte over",
       four_folders,
       {.declared = cost - 1},
       fmt::format("zip: unpacks to {} bytes", cost)},
      {"files and folders at the limit", four_folders, {.entries = 6}, "ok"},
      {"one over", four_folders, {.entries = 5}, "zip: more than 5 files and folders"},
      {"written at the limit", four_folders, {.written = cost}, "ok"},
      {"a byte over written", lying, {.written = cost - 1}, "zip: unpacks to too much"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game game;
    EXPECT_EQ(game.job(raw_zip(c.entries), c.limits), c.result);
    // A case that ends in "ok" has replaced the addon, so the old files are looked for after a
    // refusal only.
    if (c.result != "ok") {
      EXPECT_TRUE(game.untouched());
    }
  }
}

TEST(ZipInstall, OverFoldersTheOwnerMayNotWrite) {
  // Copied from read-only media, or unpacked by a tool that kept the modes.
  struct Case {
    std::string name;
    // Sets up the folders before the installs. Files are written before the modes are tightened,
    // as afterwards an ordinary owner could not create them.
    std::function<void(const fs::path& live, const fs::path& staging)> make;
  } cases[] = {
      {"a read-only folder",
       [](const fs::path& live, const fs::path&) {
         write_file(live / "media/icon.tga", "i");
         fs::permissions(live / "media", fs::perms(0555));
       }},
      {"read-only folders inside read-only folders",
       [](const fs::path& live, const fs::path&) {
         write_file(live / "a/b/c.lua", "c");
         fs::permissions(live / "a/b", fs::perms(0555));
         fs::permissions(live / "a", fs::perms(0555));
       }},
      {"a folder its owner may not even read",
       [](const fs::path& live, const fs::path&) {
         write_file(live / "locked/x/y.lua", "y");
         // The inner folder first: once locked has mode 0, its owner can no longer reach x to
         // change it.
         fs::permissions(live / "locked/x", fs::perms(0));
         fs::permissions(live / "locked", fs::perms(0));
       }},
      {"the addon's folder itself read-only",
       [](const fs::path& live, const fs::path&) {
         write_file(live / "media/icon.tga", "i");
         fs::permissions(live / "media", fs::perms(0555));
         // Last, since media is made inside it. Moving a folder to another parent needs write
         // permission on the folder itself, because its .. entry changes, so this mode matters for
         // more than deleting the files in it.
         fs::permissions(live, fs::perms(0555));
       }},
      {"a read-only folder an earlier install left behind",
       [](const fs::path&, const fs::path& staging) {
         // Placed where a new version is staged, so the install must clear it away before it can
         // unpack there.
         write_file(staging / "new/WowQuillory/media/icon.tga", "i");
         fs::permissions(staging / "new/WowQuillory/media", fs::perms(0555));
       }},
  };
  const std::string v12 = raw_zip(std::vector<RawEntry>{toc("1.2")});
  const std::string v13 =
      raw_zip(std::vector<RawEntry>{toc("1.3"), {.name = "WowQuillory/media/new.tga"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game game;
    c.make(game.live, game.staging);
    // Root passes permission checks whatever the modes say, so the installs have to run as a user
    // whom the modes bind.
    addons_test::as_ordinary_user([&] {
      EXPECT_EQ(game.job(v12), "ok");
      EXPECT_FALSE(fs::exists(fs::symlink_status(game.staging)));
      // The next install, and the one after it.
      EXPECT_EQ(game.job(v13, {}, "1.3"), "ok");
      EXPECT_EQ(game.job(v12), "ok");
    });
    EXPECT_EQ(read_file(game.live / "WowQuillory.toc"), "## Version: 1.2\n");
    // One entry in the AddOns folder means that neither the staging folder nor a copy of the
    // previous version stays behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(game.addons), fs::directory_iterator()), 1);
  }

  // A link in the addon to a read-only folder elsewhere: the link goes,
  // the folder keeps its mode and content.
  Game game;
  TempDir elsewhere;
  write_file(elsewhere / "keep/a.lua", "keep");
  fs::permissions(elsewhere / "keep", fs::perms(0555));
  fs::create_directory_symlink(elsewhere / "keep", game.live / "linked");
  addons_test::as_ordinary_user([&] { EXPECT_EQ(game.job(v12), "ok"); });
  // The status call follows no link here: it asks the outside folder directly. A clean-up that
  // loosened modes through the link would show as something other than 0555.
  EXPECT_EQ(fs::status(elsewhere / "keep").permissions() & fs::perms::all, fs::perms(0555));
  EXPECT_EQ(read_file(elsewhere / "keep/a.lua"), "keep");
  fs::permissions(elsewhere / "keep", fs::perms(0755));  // for the clean-up of any user
}

// What a power cut may find: every file and folder of the new tree
// reached the disk, the deepest first, before the exchange put it in
// place; the folders whose entries the exchange changed follow it. Nothing
// else on the file system is waited for.
TEST(ZipInstall, FlushesTheTreeBeforeTheExchangeAndItsFoldersAfter) {
  Game game;
  const addons::Staging staging = addons::Staging::of(game.addons, kRow);
  std::vector<fs::path> flushed;
  // The callback holds a reference to the local vector, so it must be taken out before the test
  // can return.
  addons::watch_flushes([&](const fs::path& p) { flushed.push_back(p); });
  const std::string bytes =
      addons_test::libzip_archive({{"WowQuillory/WowQuillory.toc", "## Version: 1.2\n"},
                                   {"WowQuillory/media/", ""},
                                   {"WowQuillory/media/icons/a.tga", "a"},
                                   {"WowQuillory/libs/x/y.lua", "y"},
                                   {"WowQuillory/empty/", ""}});
  const std::string got = game.job(bytes);
  // Before the assertion, not after: a failed ASSERT leaves the function at once and would leave
  // behind a callback that refers to a vector already gone.
  addons::watch_flushes({});
  ASSERT_EQ(got, "ok");

  // Gives the place of the first flush of a path, or flushed.size() if there was none. A path
  // never flushed thus sorts after everything and fails the "less than" checks below.
  const auto at = [&](const fs::path& p) {
    return std::find(flushed.begin(), flushed.end(), p) - flushed.begin();
  };
  // The flush of the AddOns folder serves as the mark for the exchange. It must be found, or the
  // mark would be the end of the list and every flush would seem to come before it.
  const auto after_swap = at(game.addons);
  ASSERT_LT(after_swap, std::ssize(flushed)) << "the AddOns folder is never flushed";
  // The tree as it is now in place, each part as it was flushed when staged.
  std::vector<fs::path> tree{staging.staged()};
  for (const auto& e : fs::recursive_directory_iterator(game.live)) {
    // The flushes were recorded under the staged paths, but the files now lie in the live folder,
    // so each live path is turned back: live/media/icons becomes staged()/media/icons.
    tree.push_back(staging.staged() / fs::relative(e.path(), game.live));
  }
  // WowQuillory, the .toc, media, icons, a.tga, libs, x, y.lua and empty. The fixed count keeps
  // the loop below from passing on a tree that came out too small.
  EXPECT_EQ(tree.size(), 9u);
  for (const fs::path& p : tree) {
    SCOPED_TRACE(p.string());
    EXPECT_LT(at(p), after_swap);
    // A folder flushed before its child could reach the disk without the child's entry, so each
    // part has to come before its parent.
    EXPECT_LT(at(p), at(p.parent_path())) << "flushed after the folder that names it";
  }
  // The staged tree's own folder before, and again after, when it held the
  // previous version.
  EXPECT_LT(at(staging.tree()), after_swap);
  // Searched from the mark onwards, because at() finds the first flush and would return the one
  // before the exchange.
  EXPECT_NE(std::find(flushed.begin() + after_swap, flushed.end(), staging.tree()), flushed.end());
}

TEST(ZipInstall, ArchivesThatUnpack) {
  // No folder entries: folders come from the file paths.
  Game bare;
  EXPECT_EQ(bare.job(raw_zip(
                std::vector<RawEntry>{{.name = "WowQuillory/a/b.lua", .content = "deep"}, toc()})),
            "ok");
  EXPECT_EQ(read_file(bare.live / "a/b.lua"), "deep");
  EXPECT_FALSE(fs::exists(bare.live / "core.lua"));  // the old folder is gone
  EXPECT_FALSE(fs::exists(bare.staging));

  // As deep as a path may go.
  Game deep;
  // 64 parts is the last depth allowed; the check test refuses 65.
  EXPECT_EQ(
      deep.job(raw_zip(std::vector<RawEntry>{{.name = deep_name(64), .content = "deep"}, toc()})),
      "ok");
  EXPECT_EQ(read_file(deep.addons / deep_name(64)), "deep");

  // An archiver's: folder entries, deflated files.
  Game made;
  const std::string big(300'000, 'z');
  // The .toc says v1.2.0 and the entry says 1.2, and the install goes through: the versions are
  // not compared as plain text.
  EXPECT_EQ(
      made.job(addons_test::libzip_archive({{"WowQuillory/", ""},
                                            {"WowQuillory/WowQuillory.toc", "## Version: v1.2.0\n"},
                                            {"WowQuillory/media/", ""},
                                            {"WowQuillory/media/big.bin", big},
                                            {"WowQuillory/empty/", ""}})),
      "ok");
  EXPECT_EQ(read_file(made.live / "media/big.bin"), big);
  // No file lies in this folder, so it can only come from its own entry.
  EXPECT_TRUE(fs::is_directory(made.live / "empty"));
  EXPECT_FALSE(fs::exists(made.staging));
}

TEST(ZipInstall, ArchivesThatDoNot) {
  // Declared honestly this gives 4,096 + 16 + 100,000 = 104,112 bytes, over the limit of 50,000 in
  // the check. Declared as 10 it gives 4,122 and passes, and the limit on written bytes has to
  // stop it while unpacking.
  const std::string inflating(100'000, 'x');
  struct Case {
    std::string name;
    // Finished bytes and not a list of entries, because one case is no zip at all.
    std::string bytes;
    addons::Limits limits;
    // Just the start is compared, as some messages go on with a reason not fixed here. The prefix
    // still tells the stage: a file standing where a folder must go passes the check and fails
    // under "unpack:".
    std::string error_start;
  } cases[] = {
      {"no entries", raw_zip(std::vector<RawEntry>{}), {}, "zip: WowQuillory is missing"},
      {"not a zip", std::string(100, 'x'), {}, "zip: "},
      {"honest size past the limit",
       raw_zip(std::vector<RawEntry>{
           toc(), {.name = "WowQuillory/big", .content = inflating, .deflate = true}}),
       {.declared = 50'000},
       "zip: unpacks to 104112 bytes"},
      {"lying size past the limit",
       raw_zip(std::vector<RawEntry>{
           toc(),
           {.name = "WowQuillory/big", .content = inflating, .deflate = true, .declared = 10}}),
       {.declared = 50'000, .written = 50'000},
       "zip: unpacks to too much"},
      {"a bad CRC",
       raw_zip(std::vector<RawEntry>{
           toc(), {.name = "WowQuillory/a.lua", .content = "x = 1", .crc = 1234}}),
       {},
       "unpack: WowQuillory/a.lua: "},
      {"another version",
       raw_zip(std::vector<RawEntry>{toc("1.3")}),
       {},
       R"(quillory: the download's .toc says version Some("1.3"), the manifest 1.2)"},
      {"no version",
       raw_zip(std::vector<RawEntry>{{.name = std::string(kToc), .content = "#"}}),
       {},
       "quillory: the download's .toc says version None, the manifest 1.2"},
      {"no toc",
       raw_zip(std::vector<RawEntry>{{.name = "WowQuillory/core.lua"}}),
       {},
       "quillory: the download has no WowQuillory*.toc"},
      {"a file where a folder must go",
       raw_zip(
           std::vector<RawEntry>{toc(), {.name = "WowQuillory/a"}, {.name = "WowQuillory/a/b"}}),
       {},
       "unpack: WowQuillory/a/b: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Game game;
    const std::string got = game.job(c.bytes, c.limits);
    EXPECT_TRUE(got.starts_with(c.error_start)) << got;
    // Also holds for the archives that fail after files were written to staging, such as the bad
    // CRC and the wrong version: the live addon is unchanged and the staging folder is gone again.
    EXPECT_TRUE(game.untouched());
  }
}

TEST(ZipInstall, TheBytesMustBeWhatTheManifestSays) {
  const std::string bytes = raw_zip(std::vector<RawEntry>{toc()});
  Game game;
  const std::string dir = game.dir.path();
  addons::Entry entry = entry_for(bytes);
  // Calls unpack_job directly, since Game::job makes the entry from the bytes and the two could
  // never disagree.
  auto run = [&](const addons::Entry& e, const std::string& b) {
    auto done = addons::unpack_job(game.dir.path(), kRow, e, b);
    return done ? "ok" : done.error().text;
  };
  // Cutting a byte changes both size and hash; the message names the size, so that is compared
  // first.
  EXPECT_EQ(run(entry, bytes.substr(1)),
            fmt::format("quillory: {} bytes, expected {}", bytes.size() - 1, bytes.size()));
  std::string flipped = bytes;
  // One flipped bit keeps the length, which leaves the hash as the check that has to catch it.
  flipped[0] ^= 1;
  EXPECT_EQ(run(entry, flipped), "quillory: sha256 mismatch");
  entry.url = "https://elsewhere.example/q.zip";
  // The bytes match the entry again, and unpack_job downloads nothing, yet the address is still
  // checked.
  EXPECT_EQ(run(entry, bytes),
            "quillory: download address not allowed: https://elsewhere.example/q.zip");
  EXPECT_TRUE(game.untouched());
}

TEST(Unpack, NeverThroughALink) {
  TempDir tree;
  TempDir elsewhere;
  fs::create_directory_symlink(elsewhere.path(), tree / "WowQuillory");
  const std::string bytes = raw_zip(std::vector<RawEntry>{toc()});
  auto zip = addons::Zip::open(bytes);
  ASSERT_TRUE(zip);
  // The archive is fine and passes; the link is in the target tree, so it is unpack that has to
  // refuse it.
  auto plan = addons::check_archive(*zip, kRow);
  ASSERT_TRUE(plan);
  auto done = addons::unpack(*zip, *plan, tree.path());
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().text.starts_with("unpack: WowQuillory/WowQuillory.toc: "))
      << done.error().text;
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // Nor through a link at the file's own place.
  fs::remove(tree / "WowQuillory");
  fs::create_directory(tree / "WowQuillory");
  write_file(elsewhere / "target", "keep");
  fs::create_symlink(elsewhere / "target", tree / "WowQuillory/WowQuillory.toc");
  // The same open zip and plan serve a second time after the failed attempt. Opening the file
  // through the link would overwrite the target's "keep".
  ASSERT_FALSE(addons::unpack(*zip, *plan, tree.path()));
  EXPECT_EQ(read_file(elsewhere / "target"), "keep");
}

TEST(InstallZip, EndToEnd) {
  fakes::FakeAddonHost host;
  const addons::DownloadClient client = addons::download_client(host.client_options());
  Game game;
  const std::string v12 = addons_test::libzip_archive(
      {{"WowQuillory/WowQuillory.toc", "## Version: 1.2\n"}, {"WowQuillory/new.lua", "-- 1.2"}});
  // The host is given the path of the address alone; the entry below carries the full address
  // under the allowed name.
  host.file("/addons/quillory-1.2.zip", v12);
  const auto entry = entry_for(v12, "1.2", "https://dl.quillory.example/addons/quillory-1.2.zip");
  auto done = addons::install_zip(client, game.dir.path(), kRow, entry);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(addons::info(game.dir.path(), "WowQuillory"),
            (addons::AddonInfo{.installed = true, .version = "1.2"}));
  EXPECT_EQ(read_file(game.live / "new.lua"), "-- 1.2");
  EXPECT_FALSE(fs::exists(game.live / "core.lua"));
  EXPECT_FALSE(fs::exists(game.staging));

  // A download that fails touches nothing; not even the AddOns folder is made.
  TempDir fresh;
  auto missing = entry_for(v12, "1.2", "https://dl.quillory.example/addons/missing.zip");
  auto failed = addons::install_zip(client, fresh.path(), kRow, missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "quillory: download: 404 Not Found");
  EXPECT_TRUE(fs::is_empty(fresh.path()));

  // A zip one byte short of the manifest's size.
  host.file("/addons/short.zip", v12.substr(0, v12.size() - 1));
  auto short_entry = entry_for(v12, "1.2", "https://dl.quillory.example/addons/short.zip");
  auto cut = addons::install_zip(client, fresh.path(), kRow, short_entry);
  ASSERT_FALSE(cut);
  // The wording differs from the chunked case below: here the message speaks of the download
  // itself.
  EXPECT_EQ(cut.error().text,
            fmt::format("quillory: download is {} bytes, expected {}", v12.size() - 1, v12.size()));
  // A chunked response does not state its length up front, so the shortfall shows once the bytes
  // have arrived, with the same message that unpack_job gives for a wrong size.
  host.chunked("/addons/short-chunked.zip", v12.substr(0, v12.size() - 1));
  short_entry.url = "https://dl.quillory.example/addons/short-chunked.zip";
  cut = addons::install_zip(client, fresh.path(), kRow, short_entry);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().text,
            fmt::format("quillory: {} bytes, expected {}", v12.size() - 1, v12.size()));
}

}  // namespace

namespace {

// The version is 0.9 whatever the caller passes; the text of core.lua is what tells one tree from
// another.
void write_addon_tree(const fs::path& folder, std::string_view core) {
  write_file(folder / "WowQuillory.toc", "## Version: 0.9\n");
  write_file(folder / "core.lua", std::string(core));
}

// Someone else's folder, laid out as a staging folder and an addon folder
// would be.
void fill_theirs(const fs::path& outside) {
  // The empty string puts files at the top, where they would be found if the link stood for the
  // addon's folder; new/WowQuillory and old are where they would be found if it stood for the
  // staging folder.
  for (const char* at : {"", "new/WowQuillory", "old", "stray"}) {
    write_file(outside / at / "WowQuillory.toc", "## Version: 1.2\n");
    write_file(outside / at / "core.lua", "-- theirs\n");
  }
  write_file(outside / "swapping", "theirs");
}

// The staging folder or the addon's own folder swapped for a link to
// someone else's at every point of the files seam while an install runs,
// a first install and a replacing one: nothing of theirs is written, moved
// or removed, and the addon ends as the previous or the new version.
TEST(ZipInstall, ALinkSwappedInAtEveryPointLeadsNowhere) {
  const std::string bytes = raw_zip(
      std::vector<RawEntry>{toc(), {.name = "WowQuillory/core.lua", .content = "-- 1.2\n"}});
  const addons::Limits quick{.durable = false};
  // The result is dropped, as an install may fail or succeed with a link in its way; what counts
  // is what is left on disk. Game::job would not do here, since it fails the test on any
  // diagnostics.
  const auto install = [&](const Game& game) {
    testing_support::quietly(
        [&] { (void)addons::unpack_job(game.dir.path(), kRow, entry_for(bytes), bytes, quick); });
  };
  for (const bool first : {false, true}) {
    for (const char* swapped : {".quillory-install-quillory", "WowQuillory"}) {
      SCOPED_TRACE(std::string(swapped) + (first ? ", first install" : ""));
      const auto fresh = [&](Game& game) {
        // Without the live folder the install has nothing to replace. The 0.9 tree in old is then
        // the one earlier version that a recovery could bring back.
        if (first) fs::remove_all(game.live);
        // Left by an earlier install that died, so that the recovery acts.
        write_addon_tree(game.staging / "old", "-- 0.9\n");
      };
      // The first callback runs an install with no swap, the second the same install with a swap
      // at the given point. Both start from the same prepared folders, so that a point's number
      // means the same step in each.
      testing_support::for_every_point(
          [&] {
            Game game;
            fresh(game);
            install(game);
          },
          [&](int at) {
            Game game;
            fresh(game);
            TempDir outside;
            fill_theirs(outside.path());
            // Taken once the outside folder is filled and before the swap, so a difference
            // afterwards comes from the install.
            const auto before = testing_support::tree(outside.path());
            testing_support::swapped_at(at, game.addons / swapped, outside.path(),
                                        [&] { install(game); });
            EXPECT_EQ(testing_support::tree(outside.path()), before);
            // The real folder has to be back before the addon is looked at, or the checks below
            // could read the outside files through the link.
            testing_support::undo_swap(game.addons / swapped);
            // The file may be missing, for instance when a first install was stopped.
            if (fs::exists(game.live / "core.lua")) {
              const std::string core = read_file(game.live / "core.lua");
              // 1.0 is the addon before the install, 1.2 the new one, and 0.9 the tree left in
              // old. "-- theirs" would mean that outside files were taken in.
              EXPECT_TRUE(core == "-- 1.0\n" || core == "-- 1.2\n" || core == "-- 0.9\n") << core;
            }
          });
    }
  }
}

// The same with a second thread swapping the staging folder or the
// addon's own folder for a link and back, again and again, while installs
// run.
TEST(ZipInstall, AFolderRacedForALinkLeadsNowhere) {
  const std::string bytes = raw_zip(
      std::vector<RawEntry>{toc(), {.name = "WowQuillory/core.lua", .content = "-- 1.2\n"}});
  const addons::Limits quick{.durable = false};
  for (const char* swapped : {".quillory-install-quillory", "WowQuillory"}) {
    SCOPED_TRACE(swapped);
    Game game;
    TempDir outside;
    fill_theirs(outside.path());
    const auto before = testing_support::tree(outside.path());
    {
      // The inner block ends the swapper's life before core.lua is read below, so that the last
      // check does not race with it.
      testing_support::Swapper swapper(game.addons / swapped, outside.path());
      // The runs share one game folder, so each starts from whatever the one before left,
      // including a half-done install.
      for (int run = 0; run < 100; ++run) {
        testing_support::quietly([&] {
          (void)addons::unpack_job(game.dir.path(), kRow, entry_for(bytes), bytes, quick);
        });
        // Checked after each run, so that the message names the first run that did harm.
        ASSERT_EQ(testing_support::tree(outside.path()), before) << "run " << run;
      }
    }
    // Read without asking whether it exists: the addon was there from the start, and either the
    // old or the new version must still be. 0.9 is not accepted here, as no such tree was left in
    // staging.
    const std::string core = read_file(game.live / "core.lua");
    EXPECT_TRUE(core == "-- 1.0\n" || core == "-- 1.2\n") << core;
  }
}

}  // namespace

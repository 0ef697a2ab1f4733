// The two Sync.lua files: their exact texts, the keep rule, the caps, which
// addon folders get one, and the install lock around every write.
#include "sightings/addon_sync.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <future>
#include <numeric>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "addons/addons.h"
#include "game_fixture.h"
#include "sightings/state.h"
#include "support/swap.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sightings::Imports;
using sightings::State;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// One fixed time in seconds, so that expected texts can hold the stamp as a literal. Other times
// count from it, as in kT + 604'800 for a week later.
constexpr uint64_t kT = 1'700'000'000;

// The second line of a file's text.
std::string data_line(const std::string& text) {
  // The text must be two lines, each ended by a newline. For "a\nb\n" the first newline is at 1,
  // so this takes 4 - 1 - 2 = 1 character from index 2, which is "b".
  const size_t nl = text.find('\n');
  return text.substr(nl + 1, text.size() - nl - 2);
}

TEST(AddonSync, EmptyTexts) {
  const fs::path game = "/games/wow";
  EXPECT_EQ(sightings::sync_text(game, State{}, {}, kT),
            "-- Written by the Quillory app after each upload (quillory.example "
            "docs/sightings.md).\n"
            "WowQuillorySync = { v = 1, app = { at = 1700000000 }, sent = {  }, wanted = { items "
            "= {  } }, imports = {  } }\n");
  // The space before the comma matters: stamp_of reads a number only when a space follows it.
  EXPECT_EQ(sightings::search_sync_text(game, State{}, false, kT),
            "-- Written by the Quillory app.\n"
            "QuillorySearchSync = { v = 1, app = { at = 1700000000 , share = false }, sent = {  "
            "}, wanted = { items = {  } } }\n");
}

TEST(AddonSync, SentWantedAndImports) {
  const fs::path game = "/games/wow";
  const std::string here = sightings::game_id(game);
  State state;
  // Only the first two entries reach the text, ordered by install. The third install id is
  // malformed, and the fourth entry belongs to the id of another game folder.
  state.synced = {
      {sightings::synced_key(here, "bbbbbbbbbbbbbbbb"), 5},
      {sightings::synced_key(here, "aaaaaaaaaaaaaaaa"), 3},
      {sightings::synced_key(here, "NOTANINSTALLID00"), 1},
      {sightings::synced_key(sightings::game_id(fs::path("/other")), "cccccccccccccccc"), 9},
  };
  // Zero and negative ids are dropped. The rest keep the order given here, 12 before 7, unlike the
  // sorted tables around them.
  state.wanted = {0, -5, 12, 7};
  Imports imports;
  kills::Kills counted;
  // Added out of order on purpose: 30 must come out before 448, and "Al" before "Zed". A creature
  // without a name is written with its count alone, and quotes inside a name are escaped.
  counted.add_id(448, 5, "Hogger \"the\" Gnoll");
  counted.add_id(30, 2, std::nullopt);
  counted.add_name("Zed", 4);
  counted.add_name("Al", 1);
  imports.emplace("aaaaaaaaaaaaaaaa", counted);
  imports.emplace("short", counted);                    // not an install id
  imports.emplace("dddddddddddddddd", kills::Kills{});  // nothing counted

  EXPECT_EQ(
      data_line(sightings::sync_text(game, state, imports, kT)),
      "WowQuillorySync = { v = 1, app = { at = 1700000000 }, "
      R"(sent = { ["aaaaaaaaaaaaaaaa"] = 3, ["bbbbbbbbbbbbbbbb"] = 5 }, )"
      "wanted = { items = { [12] = true, [7] = true } }, "
      R"(imports = { ["aaaaaaaaaaaaaaaa"] = { ids = { [30] = { 2 }, )"
      R"([448] = { 5, "Hogger \"the\" Gnoll" } }, names = { ["Al"] = 1, ["Zed"] = 4 } } } })");
  // The search addon's file shares the sent and wanted tables but takes no kill counts, so it has
  // no imports table.
  EXPECT_EQ(data_line(sightings::search_sync_text(game, state, true, kT)),
            "QuillorySearchSync = { v = 1, app = { at = 1700000000 , share = true }, "
            R"(sent = { ["aaaaaaaaaaaaaaaa"] = 3, ["bbbbbbbbbbbbbbbb"] = 5 }, )"
            "wanted = { items = { [12] = true, [7] = true } } }");
}

TEST(AddonSync, ImportsKeepTheLowestIdsAndTheFirstNames) {
  std::vector<uint32_t> ids(25'000);
  std::iota(ids.begin(), ids.end(), 1);
  // Shuffled so that a cap which kept the first arrivals would fail: the 20,000 kept must be the
  // lowest ids, whatever order they came in. The fixed seed makes a failure repeatable.
  std::shuffle(ids.begin(), ids.end(), std::mt19937(7));
  kills::Kills counted;
  for (const uint32_t id : ids) {
    counted.add_id(id, 1, std::nullopt);
    // Padded to five digits so that text order agrees with number order. Without padding "n10"
    // would sort before "n2", and the cut would not fall between n20000 and n20001.
    counted.add_name(fmt::format("n{:05}", id), 1);
  }
  const std::string text = sightings::sync_text("/g", State{}, {{"aaaaaaaaaaaaaaaa", counted}}, kT);
  EXPECT_NE(text.find("[20000] = { 1 }"), std::string::npos);
  EXPECT_EQ(text.find("[20001] = { 1 }"), std::string::npos);
  EXPECT_NE(text.find(R"(["n20000"] = 1)"), std::string::npos);
  EXPECT_EQ(text.find(R"(["n20001"] = 1)"), std::string::npos);
  // One "=" per entry, eleven around them.
  EXPECT_EQ(std::count(text.begin(), text.end(), '='), 2 * 20'000 + 11);
}

// Whether the Lua program `lua` runs the file and finds its table.
bool loads_in(std::string_view lua, const fs::path& file) {
  // The path is pasted unescaped into a Lua string inside a quoted shell argument, so it must
  // contain no quotes or backslashes. A syntax error, a failed assert and a missing interpreter
  // all give a non-zero status, and so false.
  const std::string command = fmt::format(
      "{} -e 'dofile(\"{}\"); assert(WowQuillorySync.v == 1)' >/dev/null 2>&1", lua, file.string());
  return std::system(command.c_str()) == 0;
}

// However many installs report kill counts, the file stays within what the
// game's older Lua reads in one chunk (262,143 constants), and loads in both
// versions.
TEST(AddonSync, TheCollectorsFileLoadsInLua51And54) {
  // Checked first because loads_in can't tell a missing interpreter from a file that doesn't load.
  ASSERT_EQ(std::system("lua5.1 -v >/dev/null 2>&1"), 0) << "lua5.1 is not installed";
  Imports imports;
  for (uint32_t install = 0; install < 4; ++install) {
    kills::Kills counted;
    for (uint32_t i = 1; i <= 20'000; ++i) {
      // Each install has its own range, the second 20,001 to 40,000, because Lua stores a repeated
      // constant once. The 80,000 ids, 160,000 names and 100,000 wanted items are 340,000
      // different values, well over the limit if all were written.
      const uint32_t id = install * 20'000 + i;
      counted.add_id(id, i % 977 + 1, fmt::format("Creature {}", id));
      counted.add_name(fmt::format("Name {}", id), i % 991 + 1);
    }
    // Sixteen hex digits, such as 0000000000000001. A malformed id would drop the whole install
    // from the file and make the test too easy.
    imports.emplace(fmt::format("{:016x}", install + 1), std::move(counted));
  }
  State state;
  // Starts above the highest creature id, 80,000, so that no wanted item shares a constant with a
  // creature.
  for (int64_t id = 1; id <= 100'000; ++id) state.wanted.push_back(1'000'000 + id);
  TempDir dir;
  const fs::path file = dir.path() / "Sync.lua";
  write_file(file, sightings::sync_text("/g", state, imports, kT));
  EXPECT_TRUE(loads_in("lua5.1", file));
  EXPECT_TRUE(loads_in("lua5.4", file));
}

TEST(AddonSync, StampOfAnExistingFile) {
  struct Row {
    const char* text;
    std::optional<uint64_t> stamp;
  };
  // A stamp is read only from the exact text "app = { at = ", found anywhere, then an optional
  // plus, decimal digits and a space. The largest 64-bit value is read, and one more gives no
  // stamp instead of wrapping round to 0.
  const std::vector<Row> table = {
      {"x = { app = { at = 1700000000 }, y }", 1'700'000'000},
      {"app = { at = +12 ,", 12},
      {"app = { at = 0012 }", 12},
      {"app = { at = 18446744073709551615 }", UINT64_MAX},
      {"app = { at = 18446744073709551616 }", std::nullopt},
      {"app = { at = -12 }", std::nullopt},
      {"app = { at = 1.7e9 }", std::nullopt},
      {"app = { at = + }", std::nullopt},
      {"app = { at = 12}", std::nullopt},
      {"app = { at =  12 }", std::nullopt},
      {"app = {at = 12 }", std::nullopt},
      {"app = { at = 12", std::nullopt},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(sightings::stamp_of(row.text), row.stamp);
  }
}

// Tells a replaced file from one left alone, even when the bytes are equal. A missing file gives
// 0, so a first write also counts as a change.
ino_t inode(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

// The paths are built from one another in member order, so dir must stay before game, and game
// before collector and search. Nothing is created under game until a test installs an addon there.
struct Game {
  TempDir dir;
  fs::path game = dir / "wow";
  fs::path collector = game / "Interface/AddOns/WowQuillory/Sync.lua";
  fs::path search = game / "Interface/AddOns/QuillorySearch/Sync.lua";
  State state;
  // One wanted item makes this text differ from that of an empty State, which the "content
  // changed" row relies on.
  Game() { state.wanted = {4}; }
  std::string text(uint64_t stamp) const { return sightings::sync_text(game, state, {}, stamp); }
};

TEST(AddonSync, KeepRule) {
  struct Row {
    const char* name;
    // The file before the write; none: no file.
    std::function<std::optional<std::string>(const Game&)> before;
    uint64_t now;
    // The stamp the file has afterwards; none: it was not written.
    std::optional<uint64_t> stamp;
  };
  // Swaps only the number in an otherwise current text, so the stamp alone decides the row. The
  // plus sign is the subtle one: stamp_of reads it as kT, yet the file must be rewritten because
  // its text isn't what the app would write for that stamp.
  auto stamped = [](std::string word) {
    return [word](const Game& g) -> std::optional<std::string> {
      std::string t = g.text(kT);
      const std::string at = fmt::format("at = {} ", kT);
      return t.replace(t.find(at), at.size(), fmt::format("at = {} ", word));
    };
  };
  auto same = [](const Game& g) -> std::optional<std::string> { return g.text(kT); };
  // A file is kept when its text is what would be written for its own stamp, and that stamp is not
  // ahead of now and less than 604,800 seconds old. At kT + 604'799 it stays; one second later it
  // is written again with the new time.
  const std::vector<Row> table = {
      {"no file yet", [](const Game&) { return std::nullopt; }, kT, kT},
      {"unchanged a moment later", same, kT + 10, std::nullopt},
      {"unchanged for just under a week", same, kT + 604'799, std::nullopt},
      {"unchanged for a week", same, kT + 604'800, kT + 604'800},
      {"a stamp ahead of now", same, kT - 1, kT - 1},
      {"content changed",
       [](const Game& g) -> std::optional<std::string> {
         State other;
         return sightings::sync_text(g.game, other, {}, kT);
       },
       kT + 10, kT + 10},
      {"a plus sign", stamped(fmt::format("+{}", kT)), kT + 10, kT + 10},
      {"a minus sign", stamped(fmt::format("-{}", kT)), kT + 10, kT + 10},
      {"an exponent", stamped("1.7e9"), kT + 10, kT + 10},
      {"an overflowing number", stamped("99999999999999999999"), kT + 10, kT + 10},
      {"no stamp", [](const Game&) { return std::string("WowQuillorySync = {}\n"); }, kT + 10,
       kT + 10},
      {"not UTF-8",
       [](const Game& g) -> std::optional<std::string> { return g.text(kT) + "-- \xff\n"; },
       kT + 10, kT + 10},
  };
  for (const Row& row : table) {
    SCOPED_TRACE(row.name);
    Game g;
    sightings_test::install_addon(g.game, "WowQuillory");
    const auto before = row.before(g);
    if (before) write_file(g.collector, *before);
    const ino_t was = inode(g.collector);
    sightings::write_sync(g.game, g.state, {}, row.now);
    // A write must show in both the new stamp and the new inode, which means the file was replaced
    // and not edited in place.
    if (row.stamp) {
      EXPECT_EQ(read_file(g.collector), g.text(*row.stamp));
      EXPECT_NE(inode(g.collector), was);
    } else {
      // A row without a stamp must supply a file, since before is dereferenced here.
      EXPECT_EQ(read_file(g.collector), *before);
      EXPECT_EQ(inode(g.collector), was);
    }
  }
}

TEST(AddonSync, TwiceInARowWritesOnce) {
  Game g;
  sightings_test::install_addon(g.game, "WowQuillory");
  sightings::write_sync(g.game, g.state, {}, kT);
  const ino_t first = inode(g.collector);
  // A minute later only the time differs, so the first file stays, with kT and not kT + 60 in it.
  sightings::write_sync(g.game, g.state, {}, kT + 60);
  EXPECT_EQ(inode(g.collector), first);
  EXPECT_EQ(read_file(g.collector), g.text(kT));
}

TEST(AddonSync, OnlyInstalledAddonsGetTheirFile) {
  Game g;
  sightings_test::install_addon(g.game, "QuillorySearch");
  // A collector folder without its table of contents is no installed addon.
  write_file(g.game / "Interface/AddOns/WowQuillory/readme.txt", "x");
  // Both writers run against a game that has only the search addon installed, so the first must do
  // nothing.
  sightings::write_sync(g.game, g.state, {}, kT);
  sightings::write_search_sync(g.game, g.state, true, kT);
  EXPECT_FALSE(fs::exists(g.collector));
  EXPECT_EQ(read_file(g.search), sightings::search_sync_text(g.game, g.state, true, kT));
  struct stat st {};
  ASSERT_EQ(::stat(g.search.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Neither writer ever makes a folder.
  Game none;
  sightings::write_sync(none.game, none.state, {}, kT);
  sightings::write_search_sync(none.game, none.state, true, kT);
  EXPECT_FALSE(fs::exists(none.game));
}

TEST(AddonSync, WritesWaitForTheInstallLock) {
  Game g;
  sightings_test::install_addon(g.game, "WowQuillory");
  // Declared outside the block because a future from std::async waits in its destructor: inside,
  // it would wait for the writer while the lock was still held, and never finish. Declared after
  // g, it also ends the thread before g is destroyed.
  std::future<void> writing;
  {
    const auto held = addons::lock::LOCK.lock();
    writing =
        std::async(std::launch::async, [&] { sightings::write_sync(g.game, g.state, {}, kT); });
    // The timeout shows the writer hasn't finished, and the missing file shows it wrote nothing
    // before it had the lock. The lock is released at the closing brace.
    EXPECT_EQ(writing.wait_for(150ms), std::future_status::timeout);
    EXPECT_FALSE(fs::exists(g.collector));
  }
  ASSERT_EQ(writing.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(read_file(g.collector), g.text(kT));
}

// Someone else's folder linked in an addon's place, there from the start
// or swapped in at every point of the files seam while the file is kept:
// nothing of it is read, written or replaced, and the addon's own folder
// ends with the new file or its old one.
TEST(AddonSync, ALinkInTheAddonsPlaceLeadsNowhere) {
  using testing_support::for_every_point;
  using testing_support::quietly;
  using testing_support::swapped_at;
  using testing_support::tree;
  using testing_support::undo_swap;
  // The old file is 700,000 seconds behind, more than the week of 604,800, so a write is due. A
  // fresher file would be kept and the replacing steps never tried.
  const auto fill = [](const Game& g) {
    sightings_test::install_addon(g.game, "WowQuillory");
    write_file(g.collector, g.text(kT - 700'000));
  };
  // The outside folder is a complete installed addon with its own Sync.lua, so a writer that
  // followed the link would find nothing missing to stop it.
  const auto theirs = [](const fs::path& outside) {
    sightings_test::install_addon(outside / "wow", "WowQuillory");
    const fs::path folder = outside / "wow/Interface/AddOns/WowQuillory";
    write_file(folder / "Sync.lua", "-- theirs\n");
    return folder;
  };
  {
    Game g;
    TempDir outside;
    const fs::path folder = theirs(outside.path());
    // Creates the folders down to AddOns only, leaving the addon's own name free for the link.
    fs::create_directories(g.collector.parent_path().parent_path());
    fs::create_directory_symlink(folder, g.collector.parent_path());
    const auto before = tree(outside.path());
    testing::internal::CaptureStderr();
    sightings::write_sync(g.game, g.state, {}, kT);
    EXPECT_EQ(
        testing::internal::GetCapturedStderr(),
        fmt::format("sightings {}: a link, left alone\n", g.collector.parent_path().string()));
    EXPECT_EQ(tree(outside.path()), before);
  }
  for_every_point(
      [] {
        Game g;
        sightings_test::install_addon(g.game, "WowQuillory");
        quietly([&] { sightings::write_sync(g.game, g.state, {}, kT); });
      },
      [&](int at) {
        // The game and the outside folder are new for each point, so one swap can't affect the
        // next.
        Game g;
        fill(g);
        TempDir outside;
        const fs::path folder = theirs(outside.path());
        const auto before = tree(outside.path());
        swapped_at(at, g.collector.parent_path(), folder,
                   [&] { quietly([&] { sightings::write_sync(g.game, g.state, {}, kT); }); });
        EXPECT_EQ(tree(outside.path()), before);
        // The addon's own folder must be back in place before the read, or the path could still
        // lead to the outside file.
        undo_swap(g.collector.parent_path());
        const std::string now = read_file(g.collector);
        // Which of the two texts is there depends on whether the swap came before or after the
        // replacement. A partial file, or the outside one, matches neither.
        EXPECT_TRUE(now == g.text(kT) || now == g.text(kT - 700'000)) << now;
      });
}

}  // namespace

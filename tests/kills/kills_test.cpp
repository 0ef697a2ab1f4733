/*
 * Places saved-variable files in a temporary game folder, runs the kill scan over them and
 * compares what it finds per account with hand-built expectations. A Game owns both the folder and
 * the cache, so scans through one Game share cached entries, while a new Game starts from nothing.
 * The expectations come from ids_names, and describe spells out a result when a check fails. The
 * last three tests call the key, name and quoting helpers directly and need no folder.
 */
#include "kills/kills.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/deadline.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kills::Kills;
using testing_support::TempDir;
using testing_support::write_file;

// Builds an expected result from two brace lists. The names are added one by one, so k.names need
// not be the same map type as the parameter.
Kills ids_names(std::map<uint32_t, Kills::Creature> ids, std::map<std::string, uint64_t> names) {
  Kills k;
  k.ids = std::move(ids);
  for (auto& [n, c] : names) k.names.emplace(n, c);
  return k;
}

// Renders a result for failure messages, with "-" for a creature that has no name. Id 448 counted
// 12 times without a name, plus Hogger counted 3 times, gives "ids{448:12:- } names{Hogger:3 }".
std::string describe(const Kills& k) {
  std::string out = "ids{";
  for (const auto& [id, c] : k.ids) {
    out += fmt::format("{}:{}:{} ", id, c.count, c.name.value_or("-"));
  }
  out += "} names{";
  for (const auto& [n, c] : k.names) out += fmt::format("{}:{} ", n, c);
  return out + "}";
}

// A game folder with one account; files are placed relative to the account.
struct Game {
  TempDir dir;
  kills::KillCache cache;
  fs::path account(std::string_view name = "ACC") const {
    return dir.path() / "WTF" / "Account" / std::string(name);
  }
  // A rel of "Realm/Alpha/SavedVariables/Tally.lua" ends up under WTF/Account/ACC in the temporary
  // folder; pass acc to fill a second account.
  void put(const fs::path& rel, std::string_view lua, std::string_view acc = "ACC") {
    write_file(account(acc) / rel, lua);
  }
  // Holds the cache's own mutex for the whole call and hands the lock on, because kills::scan
  // gives nothing without it. The result is keyed by the account's folder name, such as "ACC".
  std::map<std::string, Kills> scan() {
    std::unique_lock lock(cache.mu);
    return kills::scan(dir.path(), cache, lock);
  }
};

// One small file per shape: what the scan finds in it.
TEST(KillScan, RecognisesKillTablesByShape) {
  struct Row {
    const char* name;
    const char* file;  // under the account's SavedVariables
    const char* lua;
    // Empty when the scan must leave the account out altogether.
    Kills expected;
  };
  // A table is taken when at least nine of its ten entries are hits. With eight of ten it is
  // refused, but the walk still enters inner, where the single entry Gnoll = 2 is a full hit. The
  // same share explains the id range row: 2147483647 is a valid id, yet it is only one hit in two,
  // so the whole table gives nothing. Counts run from 1 to 10000000 and must be whole, so 3.0
  // passes as 3 and 2.5 does not. In the depth rows a to h are eight levels, and i is the ninth.
  const std::vector<Row> rows = {
      {"bestiary by id and name", "MyBestiary.lua",
       "MyBestiaryDB = { kills = { [448] = 12, Hogger = 3 } }",
       ids_names({{448, {12, std::nullopt}}}, {{"Hogger", 3}})},
      {"an other-topic word anywhere on the path",
       "MyBestiary.lua",
       "MyBestiaryLoot = { kills = { [448] = 12, Hogger = 3 } }",
       {}},
      {"unit identifier key with a record", "Tally.lua",
       R"(TallyDB = { mobs = { ["Creature-0-3783-0-1-1137-0000ABCDEF"] = )"
       R"({ kills = 7, name = "Kobold Vermin" } } })",
       ids_names({{1137, {7, "Kobold Vermin"}}}, {})},
      {"vehicle identifier; too few parts is no id", "Tally.lua",
       R"(TallyDB = { mobs = { ["Vehicle-0-1-2-3-999-x"] = 2, ["Creature-0-1"] = 4 } })",
       ids_names({{999, {2, std::nullopt}}}, {{"Creature-0-1", 4}})},
      {"records counted as count on a neutral path",
       "Notes.lua",
       R"(NotesDB = { list = { { count = 4, name = "Murloc" }, { count = 2, name = "Defias Thug" } } })",
       {}},
      {"records counted as killCount on a neutral path", "Notes.lua",
       R"(NotesDB = { list = { { killCount = 4, name = "Murloc" }, )"
       R"({ killCount = 2, name = "Defias Thug" } } })",
       ids_names({}, {{"Murloc", 4}, {"Defias Thug", 2}})},
      {"killCount records on an other-topic path",
       "Notes.lua",
       R"(NotesDB = { quest = { { killCount = 4, name = "Murloc" } } })",
       {}},
      {"record id field beats the key; unplausible name dropped", "Kills.lua",
       R"(KillsDB = { [5] = { NpcID = 61, Kills = 3.0, name = "12" } })",
       ids_names({{61, {3, std::nullopt}}}, {})},
      {"record without id or name counts under a name key", "Kills.lua",
       R"(KillsDB = { Gnoll = { n = 6 } })", ids_names({}, {{"Gnoll", 6}})},
      {"9 of 10 entries are hits", "Kills.lua",
       "KillsDB = { [1]=1, [2]=2, [3]=3, [4]=4, [5]=5, [6]=6, [7]=7, [8]=8, [9]=9, x = true }",
       ids_names({{1, {1, {}}},
                  {2, {2, {}}},
                  {3, {3, {}}},
                  {4, {4, {}}},
                  {5, {5, {}}},
                  {6, {6, {}}},
                  {7, {7, {}}},
                  {8, {8, {}}},
                  {9, {9, {}}}},
                 {})},
      {"8 of 10: rejected, the walk goes on into its tables", "Kills.lua",
       "KillsDB = { [1]=1, [2]=2, [3]=3, [4]=4, [5]=5, [6]=6, [7]=7, [8]=8, x = true,"
       " inner = { Gnoll = 2 } }",
       ids_names({}, {{"Gnoll", 2}})},
      {"an array of numbers is never a kill table", "Kills.lua", "KillsDB = { 5, 6, 7 }", {}},
      {"counts out of range or not whole", "Kills.lua",
       "KillsDB = { a = { Gnoll = 10000001 }, b = { Gnoll = 0 }, c = { Gnoll = 2.5 },"
       " d = { Gnoll = 10000000 } }",
       ids_names({}, {{"Gnoll", 10000000}})},
      {"a key past the id range is neither id nor name",
       "Kills.lua",
       R"(KillsDB = { ["2147483648"] = 5, ["2147483647"] = 6 })",
       {}},
      {"number-like keys are no names",
       "Kills.lua",
       R"(KillsDB = { a = { ["1e5"] = 5 }, b = { inf = 6 }, c = { NaN = 7 }, d = { ["-1.5E3"] = 8 } })",
       {}},
      {"a kill table eight levels down is found", "Deep.lua",
       "Kills = {a={b={c={d={e={f={g={h={ Gnoll = 3 }}}}}}}}}", ids_names({}, {{"Gnoll", 3}})},
      {"nine levels down is not",
       "Deep.lua",
       "Kills = {a={b={c={d={e={f={g={h={i={ Gnoll = 3 }}}}}}}}}}",
       {}},
      {"the game's own files are skipped", "Blizzard_Kills.lua", "Kills = { Gnoll = 3 }", {}},
      {"the collector's file is skipped", "WowQuillory.lua", "Kills = { Gnoll = 3 }", {}},
      {"the search addon's file is skipped", "QuillorySearch.lua", "Kills = { Gnoll = 3 }", {}},
      {"not a .lua file", "Kills.lua.bak", "Kills = { Gnoll = 3 }", {}},
      {"the tracker's file is scanned", "Talvon.lua", "TalvonDB = { kills = { Gnoll = 3 } }",
       ids_names({}, {{"Gnoll", 3}})},
      {"a file that does not parse", "Kills.lua", "Kills = { Gnoll = ", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh folder and cache for each row, since many rows reuse a file name such as Kills.lua
    // and would otherwise see one another's files.
    Game g;
    g.put(fs::path("SavedVariables") / row.file, row.lua);
    auto found = g.scan();
    if (row.expected.empty()) {
      EXPECT_TRUE(found.empty()) << describe(found["ACC"]);
    } else {
      // Checked before the lookup, because operator[] would quietly add an empty entry for a
      // missing account. A failure here ends the whole test, so the rows after it do not run.
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(found["ACC"], row.expected) << describe(found["ACC"]);
    }
  }
}

// Merging is per account. Realm/Alpha sorts before Realm/Beta, so creature 448 keeps the name
// "Hogger" from the first although its count, the larger of 5 and 9, comes from the second. Gnoll
// gets the larger of 2 and 4, not their sum, and the 1 in OTHER stays apart.
TEST(KillScan, AccountTakesLargestCountAndFirstNameInPathOrder) {
  Game g;
  g.put("Realm/Alpha/SavedVariables/Tally.lua",
        R"(TallyDB = { mobs = { [448] = { kills = 5, name = "Hogger" } } })");
  g.put("Realm/Beta/SavedVariables/Tally.lua",
        R"(TallyDB = { mobs = { [448] = { kills = 9, name = "Hogger the Great" }, Gnoll = 2 } })");
  g.put("SavedVariables/Tally.lua", "TallyDB = { mobs = { Gnoll = 4 } }");
  g.put("SavedVariables/Tally.lua", "TallyDB = { mobs = { Gnoll = 1 } }", "OTHER");
  g.put("SavedVariables/Nothing.lua", "NothingDB = { x = 1 }", "EMPTY");

  auto found = g.scan();
  EXPECT_EQ(found.size(), 2u);  // the account without counts is left out
  EXPECT_EQ(found["ACC"], ids_names({{448, {9, "Hogger"}}}, {{"Gnoll", 4}}))
      << describe(found["ACC"]);
  EXPECT_EQ(found["OTHER"], ids_names({}, {{"Gnoll", 1}}));
}

// The steps build on one another: every scan here works on the cache the previous one left behind.
TEST(KillScan, CacheServesUnchangedFilesAndForgetsRemovedOnes) {
  Game g;
  const fs::path file = g.account() / "SavedVariables" / "Tally.lua";
  const fs::path broken = g.account() / "SavedVariables" / "Broken.lua";
  g.put("SavedVariables/Tally.lua", "TallyDB = { kills = { Gnoll = 3 } }");
  g.put("SavedVariables/Broken.lua", "Broken = {");
  // Taken before the first scan, so that the later change can be set relative to the time the
  // cache has seen.
  const auto when = fs::last_write_time(file);

  EXPECT_EQ(g.scan()["ACC"], ids_names({}, {{"Gnoll", 3}}));
  ASSERT_EQ(g.cache.entries.size(), 2u);  // the unparsable file is remembered too
  EXPECT_TRUE(g.cache.entries.at(broken)->kills.empty());

  // Untouched: the cached entry itself is served, the content not read.
  const auto cached = g.cache.entries.at(file);
  EXPECT_EQ(g.scan()["ACC"], ids_names({}, {{"Gnoll", 3}}));
  EXPECT_EQ(g.cache.entries.at(file), cached);

  // A new time is a change.
  write_file(file, "TallyDB = { kills = { Gnoll = 7 } }");
  // Both contents have the same length, so the size gives no hint of the change. Moving the time
  // by five seconds keeps the test independent of how finely the file system records times.
  fs::last_write_time(file, when + std::chrono::seconds(5));
  EXPECT_EQ(g.scan()["ACC"], ids_names({}, {{"Gnoll", 7}}));

  fs::remove(file);
  EXPECT_TRUE(g.scan().empty());
  // The account folder still exists and still holds Broken.lua, so only the entry of the removed
  // file goes and one remains.
  EXPECT_EQ(g.cache.entries.size(), 1u);
  EXPECT_FALSE(g.cache.entries.contains(file));

  // Without an account folder there is nothing to compare with: the cache
  // stays as it is.
  fs::remove_all(g.dir.path() / "WTF");
  EXPECT_TRUE(g.scan().empty());
  EXPECT_EQ(g.cache.entries.size(), 1u);
}

TEST(KillScan, ScansOnlyUnderTheCacheLock) {
  Game g;
  g.put("SavedVariables/Tally.lua", "TallyDB = { kills = { Gnoll = 3 } }");
  std::mutex other;
  // A lock that is held, but on a mutex that has nothing to do with the cache.
  std::unique_lock wrong(other);
  // The right mutex, but defer_lock leaves it untaken. That is also why g.scan() at the end can
  // lock it.
  std::unique_lock unlocked(g.cache.mu, std::defer_lock);
  EXPECT_TRUE(kills::scan(g.dir.path(), g.cache, wrong).empty());
  EXPECT_TRUE(kills::scan(g.dir.path(), g.cache, unlocked).empty());
  // A refused scan must not fill the cache either, as an empty result alone would not show that.
  EXPECT_TRUE(g.cache.entries.empty());
  EXPECT_FALSE(g.scan().empty());
}

// A pipe named like a saved file would stall the scan, and with it every
// pass waiting for the kill cache's lock.
TEST(KillScan, APipeNamedLikeASavedFileIsSkippedAtOnce) {
  // Shared with the lambda by value, so a scan that is still stuck when the wait ends keeps its
  // folder and cache alive after the test has returned.
  auto g = std::make_shared<Game>();
  g->put("SavedVariables/Tally.lua", "TallyDB = { kills = { Gnoll = 3 } }");
  const fs::path pipe = g->account() / "Realm" / "Char" / "SavedVariables" / "Pipe.lua";
  // Opening a pipe for reading normally blocks until someone opens it for writing, and nobody does
  // here.
  testing_support::make_fifo(pipe);
  auto found = testing_support::within(std::chrono::seconds(20), [g] { return g->scan(); });
  // The result is dereferenced below, so the test has to stop here if the deadline passed.
  ASSERT_TRUE(found) << "the scan did not return";
  EXPECT_EQ((*found)["ACC"], ids_names({}, {{"Gnoll", 3}}));
  // Remembered with no counts, like any unreadable file.
  ASSERT_TRUE(g->cache.entries.contains(pipe));
  EXPECT_TRUE(g->cache.entries.at(pipe)->kills.empty());
}

TEST(KillScan, FileSizeLimit) {
  Game g;
  const fs::path file = g.account() / "SavedVariables" / "Huge.lua";
  // The counts sit at the start and the padding is one long comment.
  g.put("SavedVariables/Huge.lua", "Kills = { Gnoll = 3 }\n--");
  // Growing a file fills it with zero bytes. They stay inside the comment because no line break
  // follows the two dashes.
  fs::resize_file(file, kills::MAX_FILE_BYTES);
  EXPECT_EQ(g.scan()["ACC"], ids_names({}, {{"Gnoll", 3}}));

  // One byte more and the file is not read, but remembered with its size.
  fs::resize_file(file, kills::MAX_FILE_BYTES + 1);
  EXPECT_TRUE(g.scan().empty());
  ASSERT_TRUE(g.cache.entries.contains(file));
  // The scan before left an entry with Gnoll = 3 for this path; the new size shows that it was
  // replaced and not served again.
  EXPECT_EQ(g.cache.entries.at(file)->stamp.size, kills::MAX_FILE_BYTES + 1);
  EXPECT_TRUE(g.cache.entries.at(file)->kills.empty());
}

TEST(KillScan, TableBudgetCoversTheWholeFile) {
  // The first global spends the budget on empty tables; the kill table under
  // the second global needs two more (its global's table and its own).
  auto file = [](size_t empties) {
    std::string lua = "A = {";
    for (size_t i = 0; i < empties; ++i) lua += "{},";
    return lua + "}\nZ = { kills = { Gnoll = 3 } }\n";
  };
  struct Row {
    size_t empties;
    bool found;
  };
  // The table of A counts too. With MAX_TABLES - 3 empty ones the sum is 1 + (MAX_TABLES - 3) + 2
  // = MAX_TABLES, which just fits; one more empty table puts the kill table over the budget.
  for (const Row row : {Row{kills::MAX_TABLES - 3, true}, Row{kills::MAX_TABLES - 2, false}}) {
    SCOPED_TRACE(row.empties);
    Game g;
    g.put("SavedVariables/Budget.lua", file(row.empties));
    EXPECT_EQ(!g.scan().empty(), row.found);
  }
}

TEST(KillScan, RealAddonFilesHoldNoKillCounts) {
  // Saved data of real addons (settings, bags, quests, recipes, nodes):
  // none of it is a kill tally.
  Game g;
  for (const auto& e : fs::directory_iterator(fs::path(QY_FIXTURES) / "savedvariables")) {
    if (e.path().extension() != ".lua") continue;
    fs::create_directories(g.account() / "SavedVariables");
    // The file names are kept because the scan also decides by name and path. All files share one
    // account, so a single false hit in one of them fails the test.
    fs::copy_file(e.path(), g.account() / "SavedVariables" / e.path().filename());
  }
  auto found = g.scan();
  EXPECT_TRUE(found.empty()) << describe(found["ACC"]);
}

TEST(KillTests, KeyIds) {
  // A key is either a number from 1 to 2147483647, with an optional plus sign, or an identifier
  // starting with Creature or Vehicle, whose sixth part between dashes is the id.
  // "Creature-0-3783-0-1-1137-0000ABCDEF" thus gives 1137, while "Creature-0-1-2-3" has only five
  // parts. The prefix is case-sensitive, and digits too long for the type give no id instead of
  // wrapping around.
  const std::vector<std::pair<const char*, std::optional<uint32_t>>> rows = {
      {"448", 448},
      {"+448", 448},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"0", std::nullopt},
      {"-5", std::nullopt},
      {"+", std::nullopt},
      {"Creature-0-3783-0-1-1137-0000ABCDEF", 1137},
      {"Vehicle-0-1-2-3-+42-x", 42},
      {"Creature-0-1-2-3-0-x", std::nullopt},
      {"Pet-0-3783-0-1-1137-0000ABCDEF", std::nullopt},
      {"creature-0-3783-0-1-1137-0", std::nullopt},
      {"Creature-0-1-2-3", std::nullopt},
  };
  for (const auto& [key, id] : rows) {
    SCOPED_TRACE(key);
    EXPECT_EQ(kills::key_id(key), id);
  }
}

TEST(KillTests, PlausibleNames) {
  // One character is too short and 81 letters are too long. Text that reads as a complete number
  // is refused, including inf and nan in other spellings, but "1e" and "e5" are not complete
  // numbers and pass.
  const std::vector<std::pair<std::string, bool>> rows = {
      {"Hogger", true},
      {"Ox", true},
      {"X", false},
      {"Ä1", true},
      {"Хоггер", true},
      {std::string(80, 'a'), true},
      {std::string(81, 'a'), false},
      {"12", false},
      {"1e5", false},
      {"-inf", false},
      {"NaN", false},
      {"Infinity", false},
      {"1e", true},
      {"e5", true},
  };
  for (const auto& [t, ok] : rows) {
    SCOPED_TRACE(t);
    EXPECT_EQ(kills::plausible_name(t), ok);
  }
}

TEST(KillTests, LuaStringLiterals) {
  // Control bytes without a short escape get exactly three digits. Lua reads up to three, so byte
  // 1 followed by the text "2" must become \0012; a shorter \12 would be read as byte 12. Byte
  // 0x7f and non-ASCII text stay as they are.
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Hogger", R"("Hogger")"},     {"say \"hi\"\\\n", R"("say \"hi\"\\\n")"},
      {"a\rb\tc", R"("a\rb\009c")"}, {std::string("\x01") + "2", R"("\0012")"},
      {"Ærø \x7f", "\"Ærø \x7f\""},
  };
  for (const auto& [in, out] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(kills::lua_string(in), out);
  }
}

}  // namespace

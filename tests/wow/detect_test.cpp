/*
 * Checks how client folders are found, picked and summed up, from the raw bytes of a product
 * database up to the wow_detect and wow_inspect commands. Small encoders build the database bytes,
 * which go straight to bp::varint and bp::walk first and later, through a file, to wow::detect.
 * Folders that must exist are made in temporary directories, most of them by make_install, so the
 * tests share no state. The normalize tests cover the step from a picked folder to its client
 * folder, and the inspect tests read accounts, saved files and the addon from there.
 */
#include "wow/detect.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game_app.h"
#include "support/deadline.h"
#include "support/temp_dir.h"

namespace wow_test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::TempDir;
using testing_support::write_file;
namespace bp = wow::battlenet_paths;

// ---- a tiny protocol-buffers encoder for database fixtures ----

std::string varint(uint64_t v) {
  std::string out;
  // Seven bits go out per byte, lowest first, and the top bit says that more follow: 300 gives
  // 0xac (44 with the top bit set) and then 0x02. The test sits at the end of the loop so that 0
  // still yields one byte.
  do {
    uint8_t b = v & 0x7f;
    v >>= 7;
    if (v) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (v);
  return out;
}
// The wire type takes the low three bits and the field number the rest, so key(2, 2) is the single
// byte 0x12. Nothing is checked here, which lets the walk tests ask for types the reader must stop
// at.
std::string key(int field, int wire) {
  return varint(static_cast<uint64_t>(field) << 3 | static_cast<uint64_t>(wire));
}
// The length counts the payload alone. A nested message is just an already encoded payload, so
// calls are nested from the inside out.
std::string bytes_field(int field, std::string_view payload) {
  return key(field, 2) + varint(payload.size()) + std::string(payload);
}
std::string varint_field(int field, uint64_t v) {
  return key(field, 0) + varint(v);
}
std::string fixed64_field(int field) {
  return key(field, 1) + std::string(8, '\x01');
}
// Five bytes in all, key and value. It closes an install entry, and the broken-end test cuts off
// exactly these five.
std::string fixed32_field(int field) {
  return key(field, 5) + std::string(4, '\x01');
}
// A message shaped like an install entry: product code, path, some numbers.
std::string install(std::string_view path) {
  // The path lies one message deeper than the product code, so a reader has to descend into field
  // 2 to find it and step over the numbers behind it.
  return bytes_field(1, "wow_forever") +
         bytes_field(2, bytes_field(1, path) + varint_field(3, 1) + fixed32_field(4));
}

// ---- varint and walk ----

TEST(ProductDatabase, Varints) {
  struct Row {
    const char* name;
    std::string bytes;
    std::optional<uint64_t> value;
    size_t end;
  };
  // Nine bytes carry 63 bits, so just the lowest bit of a tenth byte still fits: 0x01 and 0x7f
  // there both give UINT64_MAX. An eleventh byte is an error, not a longer number.
  const std::vector<Row> rows = {
      {"one byte", "\x05", 5, 1},
      {"two bytes", "\xac\x02", 300, 2},
      {"the largest, ten bytes", std::string(9, '\xff') + "\x01", UINT64_MAX, 10},
      {"bits past the 64th are dropped", std::string(9, '\xff') + "\x7f", UINT64_MAX, 10},
      {"eleven bytes", std::string(10, '\xff') + "\x01", std::nullopt, 0},
      {"runs out", "\x80\x80", std::nullopt, 0},
      {"empty", "", std::nullopt, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    size_t pos = 0;
    EXPECT_EQ(bp::varint(row.bytes, pos), row.value);
    // A failed read promises nothing about pos, so the end of 0 in those rows is filler and is not
    // compared.
    if (row.value) {
      EXPECT_EQ(pos, row.end);
    }
  }
}

TEST(ProductDatabase, WalkCollectsTexts) {
  // Encoded, this is 0x0a, 0x0a and the ten letters of the path. Those twelve bytes are valid text
  // themselves, which is why the nested row expects both the path and the whole inner message.
  const std::string inner = bytes_field(1, "/Games/WoW");
  struct Row {
    const char* name;
    std::string bytes;
    bool whole;
    std::vector<std::string> texts;
  };
  // Each broken row puts a good "/a" before the damage, except the one whose very first key is
  // bad. A length of UINT64_MAX would wrap round if it were added to the position, so it covers
  // more than the plain overrun, where 3 bytes are announced and 2 remain.
  const std::vector<Row> rows = {
      {"empty", "", true, {}},
      {"numbers only", varint_field(1, 7) + fixed64_field(2) + fixed32_field(3), true, {}},
      {"a text", bytes_field(1, "/Games/WoW"), true, {"/Games/WoW"}},
      {"nested texts come before the field's own text",
       bytes_field(5, inner),
       true,
       {"/Games/WoW", inner}},
      {"a field that is no text", bytes_field(1, "\xff\xfe") + bytes_field(2, "/a"), true, {"/a"}},
      {"a huge length",
       bytes_field(1, "/a") + key(2, 2) + varint(UINT64_MAX) + "/b",
       false,
       {"/a"}},
      {"a length past the end", bytes_field(1, "/a") + key(2, 2) + varint(3) + "/b", false, {"/a"}},
      {"a group start mid-file",
       bytes_field(1, "/a") + key(2, 3) + bytes_field(3, "/b"),
       false,
       {"/a"}},
      {"a group end mid-file", bytes_field(1, "/a") + key(2, 4), false, {"/a"}},
      {"wire types 6 and 7", bytes_field(1, "/a") + key(2, 6) + key(3, 7), false, {"/a"}},
      {"an eleven-byte key", std::string(10, '\xff') + "\x01", false, {}},
      {"a cut fixed64", bytes_field(1, "/a") + key(2, 1) + "1234567", false, {"/a"}},
      {"a cut fixed32", bytes_field(1, "/a") + key(2, 5) + "123", false, {"/a"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::string> texts;
    // A false result still leaves the texts gathered before the break, and detection depends on
    // that for a database that is cut short.
    EXPECT_EQ(bp::walk(row.bytes, 0, texts), row.whole);
    EXPECT_EQ(texts, row.texts);
  }
}

TEST(ProductDatabase, NestingLimit) {
  // The path sits in a message `levels` messages below the top one.
  auto nested = [](int levels) {
    std::string m = bytes_field(1, "/deep");
    for (int i = 0; i < levels; ++i) m = bytes_field(1, m);
    return m;
  };
  // The enclosing messages may be collected as texts too, and they contain "/deep" behind key and
  // length bytes. Comparing whole strings makes sure the path was reached by itself.
  auto found_alone = [](const std::string& bytes) {
    std::vector<std::string> texts;
    bp::walk(bytes, 0, texts);
    return std::find(texts.begin(), texts.end(), "/deep") != texts.end();
  };
  // Eight levels below the top message is the deepest that is still opened; at nine the path shows
  // up only inside a longer text, if at all.
  EXPECT_TRUE(found_alone(nested(8)));
  EXPECT_FALSE(found_alone(nested(9)));
}

// ---- candidates ----

// A World of Warcraft folder with a client folder inside.
fs::path make_install(const fs::path& wow, std::string_view client = "_forever_") {
  fs::create_directories(wow / std::string(client) / "WTF" / "Account");
  return wow / std::string(client);
}

struct Places {
  // Must stay the first member: the constructor builds the other paths from it. Nothing but the
  // directory itself exists at first, so a test creates just the places it wants found.
  TempDir dir;
  wow::DetectPlaces places;
  Places() {
    places.product_db = dir.path() / "product.db";
    places.fixed = {dir.path() / "Applications" / "World of Warcraft"};
    places.home = dir.path() / "home";
  }
  fs::path path(const std::string& rel) const { return dir.path() / rel; }
  void database(std::string_view bytes) const { write_file(places.product_db, bytes); }
  std::vector<std::string> detect() const { return wow::detect(places); }
};

TEST(Detect, DatabaseEntriesFirstThenTheUsualPlaces) {
  Places p;
  const auto db_client = make_install(p.path("Games/World of Warcraft"));
  const auto fixed_client = make_install(p.places.fixed[0]);
  const auto home_client = make_install(*p.places.home / "Applications/World of Warcraft");
  const auto dup = p.path("Games/World of Warcraft").string();
  // One folder in three spellings must give one result. The fixed client is named here as well as
  // by the usual places and must also appear once. The relative, Windows and missing paths must
  // drop out without ending the search.
  p.database(install(dup + "/") + install(dup) + install(dup + "/./") +
             install(fixed_client.string()) + install("relative/World of Warcraft") +
             install("C:\\Program Files\\World of Warcraft") +
             install(p.path("Games/Missing").string()) +
             install(p.path("Ctl\x01/World of Warcraft").string()));
  make_install(p.path("Ctl\x01/World of Warcraft"));  // never proposed
  // The database names the World of Warcraft folder, yet the result is the client folder inside
  // it, so entries are normalized before duplicates are judged.
  EXPECT_THAT(p.detect(),
              ElementsAre(db_client.string(), fixed_client.string(), home_client.string()));
}

TEST(Detect, DatabaseSizeLimitAndBrokenEnd) {
  Places p;
  const auto client = make_install(p.path("Games/World of Warcraft"));
  const std::string entry = install(p.path("Games/World of Warcraft").string());
  // Padded to an exact size with one bytes field.
  auto sized = [&](size_t total) {
    // Starts with all the room behind the key, then shrinks until the length prefix fits as well.
    // Needs total to be larger than the entry and its key, or the unsigned subtraction wraps. A
    // few totals cannot be met: with 129 bytes of room, 128 needs 130 and 127 fills only 128. The
    // size check below catches that.
    size_t pad = total - entry.size() - key(9, 2).size();
    while (varint(pad).size() + pad > total - entry.size() - key(9, 2).size()) --pad;
    std::string padded = entry + key(9, 2) + varint(pad) + std::string(pad, '\x01');
    EXPECT_EQ(padded.size(), total);
    return padded;
  };
  // The limit itself is still read; one byte more and the whole file is ignored, even though the
  // good entry stands at its start.
  p.database(sized(wow::PRODUCT_DB_LIMIT));
  EXPECT_THAT(p.detect(), ElementsAre(client.string()));
  p.database(sized(wow::PRODUCT_DB_LIMIT + 1));
  EXPECT_THAT(p.detect(), IsEmpty());

  // Broken off in the middle of a later entry: what came before counts.
  const std::string whole = entry + install(p.path("Other").string());
  // The cut takes the last number of the second entry, so the length of its field 2 now runs past
  // the end and the walk stops there.
  p.database(whole.substr(0, whole.size() - 5));
  EXPECT_THAT(p.detect(), ElementsAre(client.string()));

  // Not a database at all, or none.
  p.database("\x0b\x0c garbage");
  // The first byte, 0x0b, reads as field 1 with wire type 3, a group start, so the walk ends
  // before it has any text.
  EXPECT_THAT(p.detect(), IsEmpty());
  fs::remove(p.places.product_db);
  EXPECT_THAT(p.detect(), IsEmpty());
}

// A pipe where the database should be would stall detection for ever.
TEST(Detect, APipeInPlaceOfTheDatabaseIsSkippedAtOnce) {
  auto p = std::make_shared<Places>();
  const auto fixed_client = make_install(p->places.fixed[0]);
  testing_support::make_fifo(p->places.product_db);
  // The lambda holds its own share of p, so the places and their directory live as long as it
  // does, even if the deadline passes first.
  auto found = testing_support::within(std::chrono::seconds(20), [p] { return p->detect(); });
  ASSERT_TRUE(found) << "detection did not return";
  EXPECT_THAT(*found, ElementsAre(fixed_client.string()));
}

// ---- normalize and is_client ----

TEST(Normalize, PickedFolders) {
  TempDir d;
  const fs::path wow = d.path() / "World of Warcraft";
  const fs::path client = make_install(wow);
  make_install(wow, "_forever_beta_");
  fs::create_directories(wow / "_forever_x_");  // no WTF
  write_file(wow / "_forever_file_", "");       // not a folder

  const fs::path only_x = d.path() / "OnlyX";
  fs::create_directories(only_x / "_forever_x_");
  const fs::path beta_first = d.path() / "BetaFirst";
  make_install(beta_first, "_forever_beta_");
  fs::create_directories(beta_first / "_forever_");  // without WTF
  const fs::path bare_wtf = d.path() / "Bare";
  fs::create_directories(bare_wtf / "WTF");
  make_install(bare_wtf);  // a candidate beside the WTF folder without Account
  const fs::path lone_name = d.path() / "Lone" / "_forever_";
  fs::create_directories(lone_name);

  // Paths compare part by part and a trailing slash adds an empty part, so the expected values
  // also prove that slashes are stripped. The bare WTF row must not fall back to the good client
  // beside it, and a client folder without WTF is accepted from its parent but not when picked
  // itself.
  struct Row {
    const char* name;
    fs::path in;
    std::optional<fs::path> out;
  };
  const std::vector<Row> rows = {
      {"the World of Warcraft folder", wow, client},
      {"with a trailing slash", wow.string() + "/", client},
      {"the client folder", client, client},
      {"the client folder with trailing slashes", client.string() + "//", client},
      {"its WTF folder", client / "WTF", client},
      {"its WTF folder with a trailing slash", (client / "WTF").string() + "/", client},
      {"_forever_ wins over _forever_beta_", wow, client},
      {"the first with WTF, _forever_ without it", beta_first, beta_first / "_forever_beta_"},
      {"only a candidate without WTF", only_x, only_x / "_forever_x_"},
      {"a WTF folder without Account", bare_wtf / "WTF", std::nullopt},
      {"a client folder without WTF is taken by name from its parent", lone_name.parent_path(),
       lone_name},
      {"nothing there", d.path() / "Lone" / "_forever_", std::nullopt},
      {"missing", d.path() / "missing", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(wow::normalize(row.in), row.out);
  }
}

// Folders created last name first: neither the order of creation nor the
// file system's own listing order may decide which client folder is chosen.
TEST(Normalize, ChoosesByNameWhateverTheOrderOfCreation) {
  TempDir d;
  const fs::path bare = d.path() / "Bare";
  const fs::path installed = d.path() / "Installed";
  // Runs from z down to a, so taking the first folder created would give _forever_z_. One parent
  // has clients without WTF and the other with it, as the two kinds are chosen separately.
  for (char c = 'z'; c >= 'a'; --c) {
    const std::string name = std::string("_forever_") + c + "_";
    fs::create_directories(bare / name);
    make_install(installed, name);
  }
  EXPECT_EQ(wow::normalize(bare), bare / "_forever_a_");
  EXPECT_EQ(wow::normalize(installed), installed / "_forever_a_");
}

TEST(Normalize, ClientTest) {
  TempDir d;
  const fs::path installed = make_install(d.path(), "Client");
  struct Row {
    fs::path folder;
    bool client;
    bool existing;
  };
  // Either sign is enough for is_client: WTF/Account inside, under any folder name, or a name that
  // starts with _forever_ and ends in an underscore, even if nothing is there. Only
  // is_existing_client asks the disk about the latter.
  const std::vector<Row> rows = {
      {installed, true, true},
      {installed.string() + "/", true, true},
      {"/nowhere/_forever_", true, false},
      {"/nowhere/_forever_ptr_/", true, false},
      {"/nowhere/_forever", false, false},
      {"/nowhere/forever_", false, false},
      {d.path() / "missing", false, false},
      {d.path(), false, false},
  };
  // Made before the loop, so the row for the temporary directory itself shows that holding a
  // client folder does not make a folder one.
  fs::create_directories(d.path() / "_forever_");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.folder.string());
    EXPECT_EQ(wow::is_client(row.folder), row.client);
    EXPECT_EQ(wow::is_existing_client(row.folder), row.existing);
  }
  // A client folder by name only, but there.
  EXPECT_TRUE(wow::is_existing_client(d.path() / "_forever_"));
}

// ---- inspect ----

constexpr std::string_view TWO_CHARACTERS = R"(TalvonDB = {
  ["characters"] = {
    ["Thrall-Realm"] = { ["identity"] = { ["name"] = "Thrall" } },
    ["Jaina-Realm"] = { ["identity"] = { ["name"] = "Jaina" } },
    ["notACharacter"] = 5,
  },
})";

TEST(Inspect, FolderContents) {
  TempDir d;
  const fs::path client = make_install(d.path() / "World of Warcraft");
  // ZED counts as an account before it has any saved file; the SavedVariables folder and the plain
  // file beside it do not.
  fs::create_directories(client / "WTF" / "Account" / "ZED");
  fs::create_directories(client / "WTF" / "Account" / "SavedVariables");
  write_file(client / "WTF" / "Account" / "notes.txt", "");
  wow::LoadCache cache;

  auto empty = wow::inspect(cache, d.path() / "World of Warcraft");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->path, client.string());
  EXPECT_THAT(empty->accounts, ElementsAre("ZED"));
  EXPECT_EQ(empty->saved_files, 0u);
  EXPECT_EQ(empty->characters, 0u);
  EXPECT_FALSE(empty->addon.installed);

  write_tracker(client, "ACC", TWO_CHARACTERS);
  write_tracker(client, "ZED", "TalvonDB = { characters = {} }");
  write_file(client / "Interface" / "AddOns" / "Talvon" / "Talvon.toc", "## Version: 1.4.2\n");
  // Starts from the WTF folder this time and must reach the same client. The two trackers add 2
  // and 0 characters, since an entry that is not a table is not counted.
  auto full = wow::inspect(cache, client / "WTF");
  ASSERT_TRUE(full) << full.error();
  EXPECT_THAT(full->accounts, ElementsAre("ACC", "ZED"));
  EXPECT_EQ(full->saved_files, 2u);
  EXPECT_EQ(full->characters, 2u);
  EXPECT_EQ(full->addon, (addons::AddonInfo{.installed = true, .version = "1.4.2"}));
  EXPECT_EQ(wow::to_json(*full), R"({"path":)" + json::to_string(json::Value(client.string())) +
                                     R"(,"accounts":["ACC","ZED"],"savedFiles":2,"characters":2,)"
                                     R"("addon":{"installed":true,"version":"1.4.2"}})");

  // The client lies two levels below this folder, and the search goes down just one.
  EXPECT_EQ(wow::inspect(cache, d.path()).error(), wow::NOT_A_CLIENT);
}

// ---- the commands ----

TEST(DetectCommands, DetectAndInspect) {
  GameApp h(false);
  TempDir home;
  const fs::path client = make_install(home.path() / "Applications" / "World of Warcraft");
  // Has to be set before start(), as the only client of this test lies under the home folder.
  h.env["HOME"] = home.path().string();
  h.start();

  const auto detected = h.call("wow_detect");
  ASSERT_TRUE(detected.ok) << detected.json;
  EXPECT_EQ(Harness::parsed(detected), json::Value::array({json::Value(client.string())}));

  const auto inspected =
      h.call("wow_inspect", R"({"path":)" + json::to_string(json::Value(client.string())) + "}");
  ASSERT_TRUE(inspected.ok) << inspected.json;
  EXPECT_EQ(Harness::parsed(inspected)["path"], json::Value(client.string()));

  EXPECT_EQ(h.call("wow_inspect", R"({"path":"/nowhere"})"),
            shell_test::error_text(wow::NOT_A_CLIENT));
  // A missing path is an error of the call, not an empty path to inspect.
  EXPECT_FALSE(h.call("wow_inspect", "{}").ok);
}

}  // namespace
}  // namespace wow_test

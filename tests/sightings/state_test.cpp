/*
 * Checks how an archive's state file is created, read, saved and written, and how the packed
 * checkpoints inside it behave. Many tests put a text into a temporary archive, open it, and
 * compare both the state in memory and the bytes on disk. Opening may itself write, when the file
 * is missing or its secret has the wrong form, while a status lookup leaves the file as it is. A
 * file that cannot be read as a state gives an error and keeps its bytes. The checkpoint tests run
 * the packed form beside a std::map and expect the same contents and the same JSON.
 */
#include "sightings/state.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sightings/delivery/status.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using sightings::State;
using sightings::delivery::Status;
using testing::MatchesRegex;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// An archive folder holding a state file of the given text.
struct Archive {
  TempDir dir;
  // Nothing here creates this folder, so a test that skips put() hands over an archive path
  // without a state file.
  fs::path path() const { return dir.path() / "archive"; }
  fs::path file() const { return path() / "sightings-sent.json"; }
  void put(std::string_view text) const { write_file(file(), text); }
  std::string text() const { return read_file(file()); }
};

// Permission bits only; the mask strips the file type. If stat fails, the expectation reports it
// and the zeroed struct makes the result 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 0777;
}

// A secret of the accepted form. Being fixed, it lets tests compare whole files byte for byte and
// open them without a new secret being saved.
constexpr std::string_view kSecret32 = "00112233445566778899aabbccddeeff";

TEST(StateFile, MissingFileIsCreatedWithTheDefaultStateOwnerOnly) {
  Archive a;
  auto state = sightings::open_state(a.path());
  ASSERT_TRUE(state) << state.error();
  // The secret is generated, so a pattern stands for it. The rest of the default state is fixed
  // text, in the order the fields are written.
  EXPECT_THAT(a.text(), MatchesRegex(R"(\{"secret":"[0-9a-f]{32}","sent":\{\},"synced":\{\},)"
                                     R"("wanted":\[\],"wanted_at":0,"known":\{\},)"
                                     R"("paused_until":0,"delivery":\{\}\})"));
  // The file holds exactly the writer's output, with nothing added such as a final line break.
  EXPECT_EQ(a.text(), sightings::write_state(*state));
  EXPECT_EQ(mode_of(a.file()), 0600u);

  // The next opening keeps that secret.
  auto again = sightings::open_state(a.path());
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->secret, state->secret);
}

TEST(StateFile, SecretOfTheWrongFormIsReplacedAndTheRestKept) {
  const std::string k64(64, 'a');
  struct Row {
    const char* name;
    std::string file;
    bool kept;
  };
  // Accepted are 32 or 64 lowercase hex digits. One digit fewer or more, a capital or no secret at
  // all leads to a new one. A secret that is not a text is another matter: the reader refuses that
  // file, as a later test shows.
  const std::vector<Row> rows = {
      {"32 lowercase digits", fmt::format(R"({{"secret":"{}","wanted_at":5}})", kSecret32), true},
      {"64 lowercase digits", fmt::format(R"({{"secret":"{}","wanted_at":5}})", k64), true},
      {"31 digits", fmt::format(R"({{"secret":"{}","wanted_at":5}})", kSecret32.substr(1)), false},
      {"65 digits", fmt::format(R"({{"secret":"{}a","wanted_at":5}})", k64), false},
      {"a capital", R"({"secret":"00112233445566778899AABBCCDDEEFF","wanted_at":5})", false},
      {"no secret", R"({"wanted_at":5})", false},
      {"an empty object", "{}", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Archive a;
    a.put(row.file);
    auto state = sightings::open_state(a.path());
    ASSERT_TRUE(state) << state.error();
    if (row.kept) {
      // These files lack most fields, and a save would have filled them in, so unchanged bytes
      // show that nothing was written.
      EXPECT_EQ(a.text(), row.file) << "a good secret is not saved again";
      continue;
    }
    EXPECT_THAT(state->secret, MatchesRegex("[0-9a-f]{32}"));
    EXPECT_EQ(a.text(), sightings::write_state(*state)) << "saved at once";
    // Rows with wanted_at must keep their 5 when the secret is replaced; the empty object has none
    // and gets the default 0.
    const bool had_fields = std::string_view(row.file).find("wanted_at") != std::string::npos;
    EXPECT_EQ(state->wanted_at, had_fields ? 5u : 0u);
  }
}

// A file with every field, keys in another order, unknown keys and missing
// ones; written back in the declared order with the defaults filled in.
TEST(StateFile, ReadsEveryFieldAndWritesItBackInTheDeclaredOrder) {
  // Besides the shuffled keys, the text holds "b" twice among the known ids, object keys in the
  // order z, a, and a float 2.0. The members extra, mystery and unknown belong to no field and
  // must be ignored.
  const std::string in = fmt::format(
      R"({{"delivery":{{"g/o":{{"status":"ok","pending":{{"s1":[{{"checkpoints":[["npc|1",)"
      R"("ab"],["npc|2",{{"z":1,"a":[2.0]}}]],"body":{{"v":1,"facts":[]}},"extra":1}}]}},)"
      R"("rejected":{{"s1":{{"npc|3":["0.1.2","c","r"]}}}},"first_drop":true,)"
      R"("on_until":3,"last_regular":"s1","mystery":[]}},"h/o":{{}}}},)"
      R"("paused_until":9,"known":{{"1:enUS":[4,["b","a","b"]]}},"wanted":[5,-6],)"
      R"("synced":{{"g:{}":7}},"sent":{{"s1":{{"npc|1":"ab","item|9":null}},"s0":{{}}}},)"
      R"("secret":"{}","unknown":{{"x":1}}}})",
      std::string(16, 'c'), kSecret32);
  auto state = sightings::parse_state(in);
  ASSERT_TRUE(state) << state.error();

  const auto& record = state->delivery.at("g/o");
  EXPECT_EQ(record.pending.at("s1").at(0).created, 0u) << "a batch without created";
  EXPECT_EQ(record.last_accepted, std::nullopt);
  // An empty record is valid and equals a default Delivery, just as if each of its fields had been
  // left out.
  EXPECT_EQ(state->delivery.at("h/o"), sightings::delivery::Delivery{});
  EXPECT_TRUE(state->known.at("1:enUS").ids.contains("a"));

  // Fields follow the declared order, while map keys are sorted: s0 before s1, item|9 before
  // npc|1, facts before v. The ids shrink to a, b, the float stays 2.0 and the unknown members are
  // gone. The two format arguments swap places because the secret now comes first.
  const std::string want = fmt::format(
      R"({{"secret":"{}","sent":{{"s0":{{}},"s1":{{"item|9":null,"npc|1":"ab"}}}},)"
      R"("synced":{{"g:{}":7}},"wanted":[5,-6],"wanted_at":0,)"
      R"("known":{{"1:enUS":[4,["a","b"]]}},"paused_until":9,"delivery":{{)"
      R"("g/o":{{"pending":{{"s1":[{{"body":{{"facts":[],"v":1}},)"
      R"("checkpoints":[["npc|1","ab"],["npc|2",{{"a":[2.0],"z":1}}]],"created":0}}]}},)"
      R"("rejected":{{"s1":{{"npc|3":["0.1.2","c","r"]}}}},"first_drop":true,"off_until":0,)"
      R"("enough_until":0,"on_until":3,"regular_pause":0,"discovery_pause":0,)"
      R"("last_regular":"s1","last_discovery":"","last_accepted":null,"status":"ok"}},)"
      R"("h/o":{{"pending":{{}},"rejected":{{}},"first_drop":false,"off_until":0,)"
      R"("enough_until":0,"on_until":0,"regular_pause":0,"discovery_pause":0,)"
      R"("last_regular":"","last_discovery":"","last_accepted":null,"status":""}}}}}})",
      kSecret32, std::string(16, 'c'));
  EXPECT_EQ(sightings::write_state(*state), want);

  // What is written reads back as the same state.
  auto again = sightings::parse_state(want);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *state);

  // A time of acceptance survives the round trip.
  state->delivery.at("g/o").last_accepted = 1'700'000'000;
  // Without a time the field is written as null, as in the text above; this covers the other case,
  // a number.
  auto timed = sightings::parse_state(sightings::write_state(*state));
  ASSERT_TRUE(timed) << timed.error();
  EXPECT_EQ(timed->delivery.at("g/o").last_accepted, 1'700'000'000u);
}

// Files that must not be opened: the error names the fault, the file stays
// as it was and the sync status says "retry".
TEST(StateFile, UnreadableFilesAreLeftAloneAndReportRetry) {
  const std::string batch_ok = R"("body":{},"checkpoints":[])";
  // Wraps the members of one batch in a complete file: the text "body":{} becomes a lone batch in
  // slot s of record g/o. Braces inside the argument are not read as format fields, so JSON can be
  // passed as it is.
  auto pending = [](std::string_view batch) {
    return fmt::format(R"({{"delivery":{{"g/o":{{"pending":{{"s":[{{{}}}]}}}}}}}})", batch);
  };
  struct Row {
    const char* name;
    std::string file;
    const char* error;  // a part of the reader's message
  };
  // The reader is strict about types and about repeated keys, at the top and inside records, and
  // does not fall back to defaults. A batch may lack created, as the test before shows, but not
  // body or checkpoints. Messages carry the path to the fault, such as wanted[1] for the second
  // element.
  const std::vector<Row> rows = {
      {"truncated", R"({"secret":"00)", "at line 1"},
      {"not JSON", "sightings", "at line 1"},
      {"empty", "", "at line 1"},
      {"not an object", "[]", "not an object"},
      {"duplicate key", R"({"wanted_at":1,"wanted_at":2})", "duplicate key `wanted_at`"},
      {"duplicate key in a record", R"({"delivery":{"g/o":{"status":"a","status":"b"}}})",
       "duplicate key `status`"},
      {"secret as a number", R"({"secret":5})", "secret: expected a text"},
      {"sent as an array", R"({"sent":[]})", "sent: expected an object"},
      {"a slot of sent as text", R"({"sent":{"s":"x"}})", "sent.s: expected an object"},
      {"synced negative", R"({"synced":{"k":-1}})", "synced.k: expected a whole number"},
      {"wanted holding a float", R"({"wanted":[1,2.0]})", "wanted[1]: expected an item id"},
      {"wanted_at as text", R"({"wanted_at":"5"})", "wanted_at: expected a whole number"},
      {"wanted_at null", R"({"wanted_at":null})", "wanted_at: expected a whole number"},
      {"known not a pair", R"({"known":{"1:enUS":[4]}})", "known.1:enUS: expected [time, ids]"},
      {"known id not a text", R"({"known":{"1:enUS":[4,[1]]}})", "known.1:enUS[1][0]"},
      {"paused_until a float", R"({"paused_until":1.5})", "paused_until: expected a whole"},
      {"delivery as an array", R"({"delivery":[]})", "delivery: expected an object"},
      {"a record as text", R"({"delivery":{"g/o":"x"}})", "delivery.g/o: expected an object"},
      {"first_drop as 1", R"({"delivery":{"g/o":{"first_drop":1}}})", "first_drop: expected"},
      {"last_accepted as text", R"({"delivery":{"g/o":{"last_accepted":"1"}}})",
       "last_accepted: expected"},
      {"status as null", R"({"delivery":{"g/o":{"status":null}}})", "status: expected a text"},
      {"pending slot not a list", R"({"delivery":{"g/o":{"pending":{"s":{}}}}})",
       "pending.s: expected an array"},
      {"rejected slot as a list", R"({"delivery":{"g/o":{"rejected":{"s":[]}}}})",
       "rejected.s: expected an object"},
      {"batch without body", pending(R"("checkpoints":[])"), "a batch without body"},
      {"batch without checkpoints", pending(R"("body":{})"), "a batch without checkpoints"},
      {"body not an object", pending(R"("body":[],"checkpoints":[])"), "body: expected an object"},
      {"created as text", pending(batch_ok + R"(,"created":"1")"), "created: expected a whole"},
      {"created negative", pending(batch_ok + R"(,"created":-1)"), "created: expected a whole"},
      {"checkpoints not a list", pending(R"("body":{},"checkpoints":{})"),
       "checkpoints: expected an array"},
      {"a checkpoint of one element", pending(R"("body":{},"checkpoints":[["k"]])"),
       "checkpoints[0]: expected [row key, value]"},
      {"a checkpoint of three", pending(R"("body":{},"checkpoints":[["k",1,2]])"),
       "checkpoints[0]: expected [row key, value]"},
      {"a checkpoint keyed by a number", pending(R"("body":{},"checkpoints":[[1,"k"]])"),
       "checkpoints[0]: expected [row key, value]"},
      {"a checkpoint as text", pending(R"("body":{},"checkpoints":["k"])"),
       "checkpoints[0]: expected [row key, value]"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Archive a;
    a.put(row.file);
    auto state = sightings::open_state(a.path());
    ASSERT_FALSE(state);
    EXPECT_THAT(state.error().text, testing::HasSubstr(row.error));
    // Compared with the row's own text, so even a rewrite with equal meaning would fail.
    EXPECT_EQ(a.text(), row.file);
    // The folder and account are arbitrary: the file cannot be read at all, so no record is ever
    // looked up.
    EXPECT_EQ(sightings::delivery::status(a.path(), fs::path("/g"), "o"),
              (Status{.word = "retry"}));
  }
}

TEST(StateFile, StatusIsTheRecordOfTheGameFolderAndAccount) {
  const fs::path game = "/games/wow";
  const std::string gid = sightings::game_id(game);
  // The secret has the wrong form on purpose. open_state would replace it and save, so the byte
  // comparison at the end can tell whether the lookup went that way. The record keys join game id
  // and account with a slash.
  const std::string file = fmt::format(
      R"({{"secret":"bad","delivery":{{"{}/owner":{{"last_accepted":17,"status":"ok"}},)"
      R"("{}/quiet":{{}}}}}})",
      gid, gid);
  Archive a;
  struct Row {
    const char* name;
    fs::path game;
    const char* owner;
    Status want;
  };
  const std::vector<Row> rows = {
      {"the record", game, "owner", {.last_accepted = 17, .word = "ok"}},
      {"an empty status", game, "quiet", {.word = ""}},
      {"another account", game, "other", {}},
      {"another folder", "/games/other", "owner", {}},
  };
  // Runs before put(): a missing file means there is no record yet and gives the default status,
  // not "retry".
  EXPECT_EQ(sightings::delivery::status(a.path(), game, "owner"), Status{}) << "no file";
  a.put(file);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(sightings::delivery::status(a.path(), row.game, row.owner), row.want);
  }
  EXPECT_EQ(a.text(), file) << "the lookup never repairs the secret";

  // A state file that is a folder cannot be read.
  fs::remove(a.file());
  // The file has to be removed first, since a folder cannot be made where a file stands. The path
  // then exists but cannot be read, which counts as a fault, unlike a missing file.
  fs::create_directories(a.file());
  EXPECT_EQ(sightings::delivery::status(a.path(), game, "owner"), (Status{.word = "retry"}));
}

TEST(StateFile, GameIdsAndKeyForms) {
  EXPECT_EQ(sightings::game_id(std::nullopt), "e3b0c44298fc1c14") << "the empty text's digest";
  // The literal ids matter because they are part of the keys in saved state files. A change in how
  // they are computed would leave existing synced and delivery entries unfound.
  EXPECT_EQ(sightings::game_id(fs::path("/games/wow")), "ed83cbd4b31892b8");
  EXPECT_EQ(sightings::game_id(fs::path("/games/wow")), sightings::game_id(fs::path("/games/wow")));
  EXPECT_NE(sightings::game_id(fs::path("/games/wow")), sightings::game_id(fs::path("/games/wo")));
  // A path that is not UTF-8 is taken with its faults replaced.
  EXPECT_EQ(sightings::game_id(fs::path("/g\xff")), sightings::game_id(fs::path("/g\uFFFD")));

  // Synced keys join with a colon, delivery keys with a slash.
  EXPECT_EQ(sightings::synced_key("0123456789abcdef", "i"), "0123456789abcdef:i");
  EXPECT_EQ(sightings::delivery_key("0123456789abcdef", "o"), "0123456789abcdef/o");
}

TEST(StateFile, SyncedEntriesOfOneGameFolder) {
  const fs::path game = "/games/wow";
  const std::string gid = sightings::game_id(game);
  const std::string other = sightings::game_id(fs::path("/games/other"));
  const std::string i16(16, 'a'), i64(64, 'f');
  State state;
  // Entries 1 and 2 sit on the accepted lengths, 16 and 64 digits; entries 3 and 4 lie one
  // outside. The others fail on capitals, on the join or on the folder, and the last belongs to
  // the id used when no folder is given.
  state.synced = {
      {gid + ":" + i16, 1},
      {gid + ":" + i64, 2},
      {gid + ":" + std::string(15, 'a'), 3},    // too short
      {gid + ":" + std::string(65, 'a'), 4},    // too long
      {gid + ":AAAAAAAAAAAAAAAA", 5},           // capitals
      {gid + "/" + i16, 6},                     // a delivery key's join
      {other + ":" + std::string(16, 'b'), 7},  // another folder
      {sightings::game_id(std::nullopt) + ":" + std::string(16, 'c'), 8},
  };
  // The result is keyed by the part after the colon, with the folder's id cut off.
  EXPECT_EQ(sightings::synced_for(game, state),
            (std::map<std::string, uint64_t>{{i16, 1}, {i64, 2}}));
  // No folder has an id of its own and does not mean all folders, so just entry 8 comes back.
  EXPECT_EQ(sightings::synced_for(std::nullopt, state),
            (std::map<std::string, uint64_t>{{std::string(16, 'c'), 8}}));
}

TEST(StateFile, FailedSaveKeepsTheOldFile) {
  Archive a;
  // The good secret matters: opening then has nothing to save. With a bad one, open_state would
  // already run into the blocked write below.
  const std::string old = fmt::format(R"({{"secret":"{}","wanted_at":1}})", kSecret32);
  a.put(old);
  // A folder where the temporary file must go makes every write fail.
  fs::create_directories(a.path() / "sightings-sent.tmp");

  auto state = sightings::open_state(a.path());
  ASSERT_TRUE(state) << state.error();
  state->wanted_at = 2;
  auto saved = sightings::save(a.path(), *state);
  ASSERT_FALSE(saved);
  // The message names the state file, not the temporary one that could not be written.
  EXPECT_THAT(saved.error().text, testing::HasSubstr("sightings-sent.json"));
  EXPECT_EQ(a.text(), old);

  // A missing file whose first save fails gives the error.
  fs::remove(a.file());
  // Opening a missing file includes saving the default state, so the blocked write makes the
  // opening fail, and no partial file may stay behind.
  EXPECT_FALSE(sightings::open_state(a.path()));
  EXPECT_FALSE(fs::exists(a.file()));
}

}  // namespace

namespace {

// The accepted checkpoints of a slot, packed, behave as a plain ordered map
// of row keys to values through every mix of reads, new rows, changed
// rows, values of other forms and the folds in between, and through the
// state file.
TEST(StateCheckpoints, BehaveAsAPlainMap) {
  std::map<std::string, json::Value> plain;
  sightings::Checkpoints packed;
  // A fixed seed gives the same sequence in each run, so a failure can be repeated.
  uint64_t seed = 7;
  const auto next = [&] {
    // Unsigned arithmetic wraps at 64 bits, as this kind of generator needs. Its low bits repeat
    // after short cycles, so the shift drops them and leaves a 31-bit number.
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return seed >> 33;
  };
  // Five draws in eight give the usual form, 16 lowercase hex digits; the product of two 31-bit
  // numbers fits 64 bits and is padded with zeros. The other three give a number, capitals and a
  // short text, so both kinds get mixed in one slot.
  const auto value = [&]() -> json::Value {
    switch (next() % 8) {
      case 0:
        return json::Value(int64_t{5});
      case 1:
        return json::Value("ABCDEF0123456789");  // upper case: not the usual form
      case 2:
        return json::Value("short");
      default:
        return json::Value(fmt::format("{:016x}", next() * next()));
    }
  };
  // Compares size, order, contents and single lookups with the plain map. A failed ASSERT in here
  // leaves only the lambda; the test itself carries on.
  const auto agree = [&] {
    ASSERT_EQ(packed.size(), plain.size());
    std::vector<std::pair<std::string, json::Value>> seen;
    // for_each has to visit the rows in key order, since the list is compared with the sorted map
    // as it stands. Keys arrive as views and are copied into strings.
    packed.for_each([&](std::string_view k, const json::Value& v) { seen.emplace_back(k, v); });
    const std::vector<std::pair<std::string, json::Value>> want(plain.begin(), plain.end());
    ASSERT_EQ(seen, want);
    for (int i = 0; i < 200; ++i) {
      // There are 50 times 400, or 20,000, possible keys and never that many stored at the start,
      // so the lookups meet both present and missing rows.
      const std::string key = fmt::format("vendor|{}|{}", next() % 50, next() % 400);
      const auto it = plain.find(key);
      EXPECT_EQ(packed.contains(key), it != plain.end()) << key;
      EXPECT_EQ(packed.get(key), it == plain.end() ? std::nullopt : std::optional(it->second));
      if (it != plain.end()) {
        EXPECT_TRUE(packed.holds(key, it->second)) << key;
      }
      // Must be false for a missing key and also for a present one with another value, so holds()
      // cannot merely test for the key.
      EXPECT_FALSE(packed.holds(key, json::Value("not a value it holds")));
    }
  };
  // Read from a file in key order, then changed by accepted batches.
  for (int i = 0; i < 6'000; ++i) {
    plain.insert_or_assign(fmt::format("vendor|{}|{}", next() % 50, next() % 400), value());
  }
  // Going through the map first gives append_sorted distinct keys in rising order, although they
  // were drawn at random and with repeats.
  for (const auto& [k, v] : plain) packed.append_sorted(k, v);
  agree();
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 1'500; ++i) {
      const std::string key = fmt::format("vendor|{}|{}", next() % 50, next() % 400);
      // Drawn once and kept, because a second call would advance the generator and give the two
      // maps different values.
      const json::Value v = value();
      plain.insert_or_assign(key, v);
      // Keys come from the same range as before, so this assignment sometimes changes a row and
      // sometimes adds one.
      packed[key] = v;
    }
    agree();
    sightings::State state;
    state.sent["slot"] = packed;
    const auto again = sightings::parse_state(sightings::write_state(state));
    ASSERT_TRUE(again);
    // The slot read back was built from the file, the other by rounds of changes. Equality has to
    // depend on the entries, not on how they got there.
    EXPECT_EQ(again->sent.at("slot"), packed);
    EXPECT_EQ(sightings::write_state(*again), sightings::write_state(state));
  }
}

// The slots are written from their packed form: byte for byte what the
// JSON writer makes of the same entries, keys of any bytes included.
TEST(StateCheckpoints, WrittenAsTheJsonWriterWouldWriteThem) {
  // Covers characters JSON must escape, valid UTF-8, bytes that are not UTF-8, and the empty key.
  // The explicit length 5 keeps the zero byte and the x after it, where a plain literal would end
  // at "nul".
  const std::vector<std::string> keys = {
      "npc|1",       "a\"quote",    "back\\slash", "tab\there", std::string("nul\0x", 5),
      "caf\xc3\xa9", "bad\xff\xfe", "del\x7f",     "",          "~tilde"};
  sightings::Checkpoints packed;
  std::map<std::string, json::Value> plain;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Indexes 0, 3, 6 and 9 get the number 7, the rest 16 hex digits: index 1 gives 977, written
    // as 00000000000003d1.
    plain.insert_or_assign(keys[i], i % 3 == 0 ? json::Value(int64_t{7})
                                               : json::Value(fmt::format("{:016x}", i * 977)));
  }
  for (const auto& [k, v] : plain) packed.append_sorted(k, v);
  // Added after the sorted rows although it belongs before "~tilde", so the writer has to put a
  // late row in its place and not at the end.
  packed["zz|late"] = json::Value("0123456789abcdef");
  plain.insert_or_assign("zz|late", json::Value("0123456789abcdef"));
  json::Writer w;
  w.begin_object();
  for (const auto& [k, v] : plain) w.key(k).value(v);
  w.end_object();
  std::string text;
  packed.write_json(text);
  // The expected text comes from the general JSON writer, fed in the map's key order, so any
  // difference in escaping, order or value form shows up.
  EXPECT_EQ(text, w.take());
}

}  // namespace

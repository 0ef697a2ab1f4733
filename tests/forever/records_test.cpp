// The roster records: member details and guild rosters through the file
// readers, the answer readers and the writers.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "crypto/crypto.h"
#include "fakes/maker.h"
#include "forever/codec.h"
#include "forever/records.h"
#include "json/json.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using forever::GuildFile;
using forever::MemberResponse;
using forever::Region;
using json::Value;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// These three keys are all a character must have; the other character keys may be left out. The
// text carries no braces, so a case can append keys to it. Appending one it already has, such as a
// second level, makes a repeated key.
const std::string kCharacter = R"("slug":"a-b","name":"A","level":60)";

// A member record's text with the given parts.
std::string member(const std::string& character = kCharacter, const std::string& professions = "[]",
                   const std::string& equipment = "[]", const std::string& more = "") {
  // Each part lands in the text unchecked, so a case can pass null or malformed content. What is
  // given as more follows the equipment value directly and has to bring its own leading comma, as
  // in ,"x":1.
  return R"({"fetchedAt":1,"character":{)" + character + R"(},"professions":)" + professions +
         R"(,"equipment":)" + equipment + more + "}";
}

// The body fills the braces of a single tier in a single profession, which is why a problem in it
// is reported under professions[0].tiers[0].
std::string tier(const std::string& body) {
  return R"([{"id":1,"name":"Tailoring","kind":"primary","tiers":[{)" + body + "}]}]";
}

// A complete record, every optional key present.
MemberResponse full_member() {
  // The result is dereferenced unchecked: this relies on the fake maker's record always passing
  // the answer reader.
  return *forever::decode_member(fakes::FakeMaker::member_record("ana-bell"));
}

// The file reader and the answer reader on the same text.
struct Read {
  // Empty when the file is refused, with no reason given; the answer beside it carries the reason
  // as an error text.
  std::optional<MemberResponse> file;
  Checked<MemberResponse> answer;
};
// The temporary folder lasts only for this call, so the file is read before returning. A text that
// does not parse puts its parse error into the answer, so callers see syntax problems and record
// problems in the same place.
Read read_both(const std::string& text) {
  TempDir dir;
  write_file(dir / "m.json", text);
  auto parsed = forever::parse_answer(text);
  return {forever::read_character_file(dir / "m.json"),
          parsed ? forever::decode_member(*parsed)
                 : Checked<MemberResponse>(std::unexpected(parsed.error()))};
}

TEST(MemberRecord, WrittenWithEveryKeyInOrder) {
  // Whole numbers in the item level fields keep their fraction, 62.0 and 60.0, while integer
  // fields such as level have none. The comparison is of the whole text, so a moved or renamed key
  // fails it.
  EXPECT_EQ(
      forever::to_json(full_member()),
      R"({"fetchedAt":1700000000,"character":{"slug":"ana-bell","name":"Ana","surnameHuman":"Bell",)"
      R"("level":60,"classId":8,"raceId":1,"averageItemLevel":61.5,"equippedItemLevel":62.0,)"
      R"("lastLogin":1699990000,"guild":{"id":7,"name":"Night Watch","slug":"night-watch"}},)"
      R"("professions":[{"id":129,"name":"First Aid","kind":"secondary","tiers":[{"id":1,)"
      R"("name":"Apprentice","skill":98,"maxSkill":150,"recipes":[{"id":3,"name":"Bandage"}]}]}],)"
      R"("equipment":[{"slot":"HEAD","itemId":1001,"name":"Cap","itemLevel":60.0,"quality":"RARE"}],)"
      R"("specializations":{"talents":[1,2]}})");

  // Only what a reader insists on is present here: a tier without id and name, an item without
  // level and quality, a character of three keys.
  const auto minimal = read_both(member(kCharacter, tier(R"("skill":1,"maxSkill":2,"recipes":[])"),
                                        R"([{"slot":"HEAD","itemId":2,"name":"Cap"}])"));
  ASSERT_TRUE(minimal.file);
  const MemberResponse& m = *minimal.file;
  EXPECT_EQ(m.character.surname_human, std::nullopt);
  EXPECT_EQ(m.character.guild, std::nullopt);
  EXPECT_EQ(m.specializations, std::nullopt);
  EXPECT_EQ(m.professions.at(0).tiers.at(0).id, std::nullopt);
  EXPECT_EQ(m.equipment.at(0).quality, std::nullopt);
  // An absent optional value is written as null rather than left out. Both readers take null for
  // such keys, so the written text can be read again.
  EXPECT_EQ(forever::to_json(m),
            R"({"fetchedAt":1,"character":{"slug":"a-b","name":"A","surnameHuman":null,"level":60,)"
            R"("classId":null,"raceId":null,"averageItemLevel":null,"equippedItemLevel":null,)"
            R"("lastLogin":null,"guild":null},"professions":[{"id":1,"name":"Tailoring",)"
            R"("kind":"primary","tiers":[{"id":null,"name":null,"skill":1,"maxSkill":2,)"
            R"("recipes":[]}]}],"equipment":[{"slot":"HEAD","itemId":2,"name":"Cap",)"
            R"("itemLevel":null,"quality":null}],"specializations":null})");
}

TEST(MemberRecord, RoundTrips) {
  TempDir dir;
  // The sparsest record, with every optional value empty, goes through the same round trip as the
  // complete one.
  MemberResponse none = *read_both(member()).file;
  MemberResponse full = full_member();
  // Nested objects whose keys come out in byte order.
  full.specializations = *json::parse(R"({"z":[{"b":1,"a":{"d":null,"c":2.5}}],"a":"x"})");
  // A whole number in a fractional field has to come back equal, although it could be spelled like
  // an integer.
  full.character.average_item_level = 60;
  for (const MemberResponse* m : {&none, &full}) {
    // The eu folder does not exist on the first pass, so the write has to create it. The two slugs
    // differ, a-b and ana-bell, so each record gets a file of its own.
    const fs::path path = forever::character_path(dir.path(), Region::Eu, m->character.slug);
    ASSERT_TRUE(forever::write(path, *m));
    EXPECT_EQ(forever::read_character_file(path), *m);
    // Owner read and write and nothing else, that is mode 0600. The mask leaves only the nine
    // permission bits to compare.
    EXPECT_EQ(fs::status(path).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  // The key order is checked in the bytes on disk: z was given before a, and b before a inside it,
  // and both pairs come out sorted.
  EXPECT_NE(read_file(forever::character_path(dir.path(), Region::Eu, "ana-bell"))
                .find(R"("specializations":{"a":"x","z":[{"a":{"c":2.5,"d":null},"b":1}]})"),
            std::string::npos);
}

TEST(MemberRecord, ValueRulesOfBothReaders) {
  struct Case {
    std::string name;
    std::string text;
    bool readable;  // by both readers
  };
  const std::string base = kCharacter;
  // Integer fields go by spelling, so 60.0 and 6e1 are refused although they equal 60, while a
  // fractional field takes a plain 60. Null stands for absent in optional keys and is refused in
  // required ones. The upper limit is the signed 64-bit range even for fetchedAt:
  // 9223372036854775808 is one past it. Unknown keys are ignored at every level.
  const Case cases[] = {
      {"complete", member(), true},
      {"level 60.0", member(R"("slug":"a-b","name":"A","level":60.0)"), false},
      {"level 6e1", member(R"("slug":"a-b","name":"A","level":6e1)"), false},
      {"level past the signed range",
       member(R"("slug":"a-b","name":"A","level":9223372036854775808)"), false},
      {"level a text", member(R"("slug":"a-b","name":"A","level":"60")"), false},
      {"level null", member(R"("slug":"a-b","name":"A","level":null)"), false},
      {"no level", member(R"("slug":"a-b","name":"A")"), false},
      {"lastLogin -1", member(base + R"(,"lastLogin":-1)"), false},
      {"lastLogin 0", member(base + R"(,"lastLogin":0)"), true},
      {"classId null", member(base + R"(,"classId":null)"), true},
      {"classId 1.5", member(base + R"(,"classId":1.5)"), false},
      {"averageItemLevel 60", member(base + R"(,"averageItemLevel":60)"), true},
      {"averageItemLevel a text", member(base + R"(,"averageItemLevel":"60")"), false},
      {"surnameHuman a number", member(base + R"(,"surnameHuman":5)"), false},
      {"guild null", member(base + R"(,"guild":null)"), true},
      {"guild a text", member(base + R"(,"guild":"Watch")"), false},
      {"guild without slug", member(base + R"(,"guild":{"id":1,"name":"W"})"), false},
      {"a tier without recipes", member(base, tier(R"("id":1,"name":"T","skill":1,"maxSkill":2)")),
       false},
      {"a tier with only what it needs",
       member(base, tier(R"("skill":1,"maxSkill":2,"recipes":[])")), true},
      {"a recipe without a name",
       member(base, tier(R"("skill":1,"maxSkill":2,"recipes":[{"id":1}])")), false},
      {"professions null", member(base, "null"), false},
      {"professions an object", member(base, "{}"), false},
      {"an item without a name", member(base, "[]", R"([{"slot":"HEAD","itemId":2}])"), false},
      {"an item quality null",
       member(base, "[]", R"([{"slot":"HEAD","itemId":2,"name":"C","quality":null}])"), true},
      {"specializations of any kind", member(base, "[]", "[]", R"(,"specializations":[1,"x",{}])"),
       true},
      {"an extra key at every level",
       member(base + R"(,"error":"not_found","guild":{"id":1,"name":"W","slug":"w","x":1})",
              tier(R"("skill":1,"maxSkill":2,"recipes":[],"x":[])"),
              R"([{"slot":"HEAD","itemId":2,"name":"C","x":{}}])", R"(,"error":{"code":1})"),
       true},
      {"fetchedAt negative",
       R"({"fetchedAt":-1,"character":{)" + base + R"(},"professions":[],"equipment":[]})", false},
      {"fetchedAt past the signed range",
       R"({"fetchedAt":18446744073709551615,"character":{)" + base +
           R"(},"professions":[],"equipment":[]})",
       false},
      {"no equipment", R"({"fetchedAt":1,"character":{)" + base + R"(},"professions":[]})", false},
      {"not an object", "[]", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read_both(c.text);
    EXPECT_EQ(r.file.has_value(), c.readable);
    // When an answer is refused against expectation, its error text is printed to show which rule
    // stopped it.
    EXPECT_EQ(r.answer.has_value(), c.readable) << (r.answer ? "" : r.answer.error().text);
    // Refused rows have no records to compare. For readable rows both readers must also agree on
    // every value, not merely on acceptance.
    if (r.file && r.answer) {
      EXPECT_EQ(*r.file, *r.answer);
    }
  }
  // The integer 60 in the text is stored as the fractional 60.0.
  EXPECT_EQ(
      read_both(member(base + R"(,"averageItemLevel":60)")).file->character.average_item_level,
      60.0);
}

TEST(MemberRecord, TheFileAloneRefusesWhatTheTextRepeatsOrAdds) {
  struct Case {
    std::string name;
    std::string text;
    bool answer;  // the answer reader takes it
  };
  // A repeated key separates the readers, even when the key itself is ignored. Text after the
  // record, or a record that breaks off, is refused by both. The truncated row stops after 40
  // bytes, just behind the slug's value, with both objects still open.
  const Case cases[] = {
      {"a key twice in character", member(kCharacter + R"(,"level":61)"), true},
      {"an ignored key twice", member(kCharacter, "[]", "[]", R"(,"x":1,"x":2)"), true},
      {"trailing bytes", member() + " x", false},
      {"a second value", member() + " {}", false},
      {"truncated", member().substr(0, 40), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Read r = read_both(c.text);
    EXPECT_FALSE(r.file);
    EXPECT_EQ(r.answer.has_value(), c.answer);
  }
  // Where a repeat is accepted the later value wins: level 60 followed by 61 gives 61.
  EXPECT_EQ(read_both(member(kCharacter + R"(,"level":61)")).answer->character.level, 61);
  // Whitespace around the record does not count as trailing bytes, even for the stricter file
  // reader.
  EXPECT_TRUE(read_both(" \n" + member() + "\n\t ").file);
}

TEST(MemberRecord, NestingOf128LevelsIsRefused) {
  // The record is level 1, specializations level 2.
  auto deep = [](size_t levels) {
    // One level is already used by the record's own braces, so the brackets number one less:
    // deep(127) writes 126 pairs and deep(128) writes 127.
    return member(
        kCharacter, "[]", "[]",
        R"(,"specializations":)" + std::string(levels - 1, '[') + std::string(levels - 1, ']'));
  };
  // The limit is tested from both sides: 127 levels is the deepest text that both readers take,
  // and one more is refused by both.
  EXPECT_TRUE(read_both(deep(127)).file);
  EXPECT_TRUE(read_both(deep(127)).answer);
  EXPECT_FALSE(read_both(deep(128)).file);
  // Only the first 29 characters are compared, so whatever follows them in the message can change
  // without failing this test.
  EXPECT_EQ(read_both(deep(128)).answer.error().text.substr(0, 29),
            "nesting deeper than 127 level");
}

TEST(MemberRecord, TheAnswerReaderNamesTheFirstProblem) {
  struct Case {
    std::string text;
    std::string problem;
  };
  // A problem is named by its path, with keys joined by dots and list positions in brackets; the
  // outermost value is called record. In the row with an empty character several things are
  // missing, and fetchedAt is the one reported because it is checked before the character.
  const Case cases[] = {
      {member(R"("slug":"a-b","name":"A","level":60.0)"),
       "character.level: expected an integer, found the float 60.0"},
      {member(kCharacter + R"(,"lastLogin":-1)"),
       "character.lastLogin: expected an unsigned integer, found the integer -1"},
      {member(kCharacter, tier(R"("skill":1,"maxSkill":2)")),
       "professions[0].tiers[0].recipes: missing"},
      {member(kCharacter, "null"), "professions: expected an array, found null"},
      {R"({"character":{}})", "fetchedAt: missing"},
      {"7", "record: expected an object, found the integer 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Every text above is well-formed JSON, so the parse result can be dereferenced and the error
    // can only come from the record reader.
    const auto r = forever::decode_member(*forever::parse_answer(c.text));
    // The test has to stop here if a record was accepted, because there would be no error to read
    // below.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.problem);
  }
}

TEST(RosterPaths, SafeNamesInsideTheRegionFolder) {
  const fs::path roster = "/data/archive/forever";
  // The suffix is an underscore and the first 8 hex digits of the SHA-256 of the name as given,
  // before any character is replaced.
  const auto tag = [](std::string_view name) {
    return "_" + crypto::sha256_hex(name).substr(0, 8);
  };
  // A name that is already safe is used as it stands, without a hash.
  EXPECT_EQ(forever::character_path(roster, Region::Us, "ana-bell"),
            "/data/archive/forever/us/character-ana-bell.json");
  // A name that had to be made safe carries the hash of the original, so
  // that names alike once made safe never share a file.
  EXPECT_EQ(forever::character_path(roster, Region::Eu, "a/b"),
            "/data/archive/forever/eu/character-a_b" + tag("a/b") + ".json");
  // The leading dots are dropped and the slash becomes an underscore, so the name cannot climb out
  // of the region folder.
  EXPECT_EQ(forever::character_path(roster, Region::Eu, "../x"),
            "/data/archive/forever/eu/character-_x" + tag("../x") + ".json");
  EXPECT_EQ(forever::guild_path(roster, Region::Us, "a/b"),
            "/data/archive/forever/us/guild-a_b" + tag("a/b") + ".json");
  // A space needs no replacing, so this name gets no hash either.
  EXPECT_EQ(forever::guild_path(roster, Region::Us, "night watch"),
            "/data/archive/forever/us/guild-night watch.json");
  // Both a/b and a:b turn into a_b; only the hash of the original keeps the two guilds in separate
  // files.
  EXPECT_EQ(forever::guild_path(roster, Region::Us, "a:b"),
            "/data/archive/forever/us/guild-a_b" + tag("a:b") + ".json");
  // The old path has the safe name without the hash, so a:b and a/b would share it.
  EXPECT_EQ(forever::old_guild_path(roster, Region::Us, "a:b"),
            fs::path("/data/archive/forever/us/guild-a_b.json"));
  // A name that needed no change has no differing old path, and the result is empty.
  EXPECT_EQ(forever::old_guild_path(roster, Region::Us, "night watch"), std::nullopt);
}

TEST(RosterPaths, NamesStayWithin255Bytes) {
  std::string letter_slug;  // a Forever slug of 32 + 32 four-byte letters
  for (int i = 0; i < 32; ++i) letter_slug += "\xF0\x9D\x90\x9A";
  // Two halves of 128 bytes and the hyphen make 257 bytes, too long for a file name even before
  // the prefix and ending.
  letter_slug = letter_slug + "-" + letter_slug;
  struct Case {
    std::string name;
    std::string kept;  // what stays of the safe name before the hash
  };
  // The fixed parts take 11 bytes, so 244 bytes of name give exactly 255. From 245 on, the
  // underscore and 8 hash digits need 9 bytes more, which leaves 235. In the letter slug, 129
  // bytes go to the first half and hyphen; the remaining 106 hold 26 whole letters, 104 bytes, so
  // the cut falls at 233.
  const Case cases[] = {
      // "guild-" + 240 + ".json" is 251 bytes: as it is.
      {std::string(240, 'a'), std::string(240, 'a')},
      {std::string(244, 'a'), std::string(244, 'a')},
      // One byte more is cut to make room for the hash.
      {std::string(245, 'a'), std::string(235, 'a')},
      {std::string(300, 'a'), std::string(235, 'a')},
      // Cut between characters, never inside one: 32 letters of 4 bytes,
      // the hyphen and 26 letters.
      {letter_slug, letter_slug.substr(0, 233)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    const std::string got = forever::file_name("guild-", c.name, ".json");
    // The limit is on bytes, which is what size() counts, not on characters.
    EXPECT_LE(got.size(), 255u);
    // The hash is taken over the full name, not the cut one, so long names with the same beginning
    // still differ.
    const std::string expected =
        c.kept == c.name
            ? "guild-" + c.name + ".json"
            : "guild-" + c.kept + "_" + crypto::sha256_hex(c.name).substr(0, 8) + ".json";
    EXPECT_EQ(got, expected);
  }
}

// ---- guild rosters ----

const std::string kGuild =
    R"("guild":{"id":7,"name":"Night Watch","slug":"night-watch","memberCount":2})";
// The first member has only the required keys and the second adds a surname, class and race, so
// both shapes pass through every test that uses this text.
const std::string kMembers =
    R"("members":[{"name":"Ana","slug":"ana-bell","level":60,"rank":0},)"
    R"({"name":"Bo","surnameHuman":"Lind","slug":"bo-lind","level":12,"classId":1,"raceId":2,"rank":3}])";

// What is given as more follows the details at the top level, which lets a case repeat a top-level
// key or add an unknown one.
std::string guild_file(const std::string& details, const std::string& more = "") {
  return R"({"fetchedAt":5,)" + kGuild + "," + kMembers + R"(,"details":)" + details + more + "}";
}

std::optional<GuildFile> read_guild(const std::string& text) {
  TempDir dir;
  write_file(dir / "g.json", text);
  return forever::read_guild_file(dir / "g.json");
}

TEST(GuildRecord, FileReader) {
  struct Case {
    std::string name;
    std::string text;
    bool readable;
    std::vector<std::string> details;  // slugs, in order
  };
  // This record's own slug is a-b, while the rows file it under a-a and b-b: the reader does not
  // require the key and the slug inside to match.
  const std::string d = member();
  // Repeated keys make the file unreadable at the top, in the guild and inside a detail. The one
  // exception is the keys of the details object itself. A single bad detail refuses the whole file
  // instead of being skipped, and the details key must be there even when it holds nothing.
  const Case cases[] = {
      {"empty details", guild_file("{}"), true, {}},
      {"details", guild_file(R"({"b-b":)" + d + R"(,"a-a":)" + d + "}"), true, {"a-a", "b-b"}},
      {"without details", R"({"fetchedAt":5,)" + kGuild + "," + kMembers + "}", false, {}},
      {"details null", guild_file("null"), false, {}},
      {"a bad detail", guild_file(R"({"a-a":{"fetchedAt":1}})"), false, {}},
      {"a slug twice in details",
       guild_file(R"({"a-a":)" + d + R"(,"a-a":)" + d + "}"),
       true,
       {"a-a"}},
      {"fetchedAt twice", guild_file("{}", R"(,"fetchedAt":6)"), false, {}},
      {"an ignored key twice", guild_file("{}", R"(,"x":1,"x":1)"), false, {}},
      {"details twice", guild_file("{}", R"(,"details":{})"), false, {}},
      {"a key twice inside a detail",
       guild_file(R"({"a-a":)" + member(kCharacter + R"(,"name":"B")") + "}"),
       false,
       {}},
      {"a key twice inside the guild",
       R"({"fetchedAt":5,"guild":{"id":7,"id":7,"name":"N","slug":"n","memberCount":2},"members":[],"details":{}})",
       false,
       {}},
      {"a member level 60.0",
       R"({"fetchedAt":5,)" + kGuild +
           R"(,"members":[{"name":"A","slug":"a","level":60.0,"rank":0}],"details":{}})",
       false,
       {}},
      {"an extra key at the top and in a member",
       R"({"new":[1],"fetchedAt":5,)" + kGuild +
           R"(,"members":[{"name":"A","slug":"a","level":60,"rank":0,"new":true}],"details":{}})",
       true,
       {}},
      {"trailing bytes", guild_file("{}") + "]", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto g = read_guild(c.text);
    ASSERT_EQ(g.has_value(), c.readable);
    if (!g) continue;
    std::vector<std::string> slugs;
    for (const auto& [slug, detail] : g->details) slugs.push_back(slug);
    // The details come out sorted by slug whatever their order in the text: b-b was written before
    // a-a and is listed after it.
    EXPECT_EQ(slugs, c.details);
  }
}

TEST(GuildRecord, TheLaterOfARepeatedDetailWins) {
  // The repeat is not next to the first a-a, so the later entry has to replace one stored earlier
  // and leave b-b in between untouched.
  const auto g =
      read_guild(guild_file(R"({"a-a":)" + member() + R"(,"b-b":)" + member() + R"(,"a-a":)" +
                            member(R"("slug":"a-a","name":"Second","level":61)") + "}"));
  ASSERT_TRUE(g);
  EXPECT_EQ(g->details.at("a-a").character.name, "Second");
  EXPECT_EQ(g->details.at("b-b").character.name, "A");
}

TEST(GuildRecord, AnswerReader) {
  auto answer = [](const std::string& text) {
    // Only well-formed texts are passed in, so the parse result is dereferenced without a check.
    return forever::decode_guild_response(*forever::parse_answer(text));
  };
  // The answer has no details key and repeats fetchedAt, either of which the file reader would
  // refuse. Here the second value, 6, wins over 5.
  const auto twice = answer(R"({"fetchedAt":5,)" + kGuild + "," + kMembers + R"(,"fetchedAt":6})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->fetched_at, 6u);
  EXPECT_EQ(twice->members.size(), 2u);
  EXPECT_EQ(twice->members[1].surname_human, "Lind");
  EXPECT_EQ(twice->guild.faction, std::nullopt);
  // The strict integer rule holds for roster members too, and the path gives the member's position
  // in the list.
  EXPECT_EQ(answer(R"({"fetchedAt":5,)" + kGuild +
                   R"(,"members":[{"name":"A","slug":"a","level":60.0,"rank":0}]})")
                .error()
                .text,
            "members[0].level: expected an integer, found the float 60.0");
  EXPECT_EQ(answer(R"({"fetchedAt":5,"members":[]})").error().text, "guild: missing");
}

TEST(GuildRecord, WrittenWithEveryKeyDetailsInByteOrder) {
  GuildFile g{.fetched_at = 5,
              .guild = {.id = 7, .name = "W", .slug = "a/b", .member_count = 0},
              .members = {{.name = "Ana", .slug = "ana-bell", .level = 60, .rank = 1}}};
  // Filled out of order; written in byte order.
  g.details.emplace("\xc3\xa9-a", *read_both(member()).file);
  // The first bytes decide the order: capital B is 0x42, small b is 0x62 and the accented letter
  // starts with 0xC3, so the last one filled in is the first one written.
  g.details.emplace("b-b", *read_both(member()).file);
  g.details.emplace("B-b", *read_both(member()).file);
  const std::string text = forever::to_json(g);
  const std::string head =
      R"({"fetchedAt":5,"guild":{"id":7,"name":"W","slug":"a/b","faction":null,"memberCount":0,)"
      R"("createdAt":null},"members":[{"name":"Ana","surnameHuman":null,"slug":"ana-bell",)"
      R"("level":60,"classId":null,"raceId":null,"rank":1}],"details":{"B-b":)";
  // The expected head ends with the key B-b, so it also proves which detail comes first; the next
  // check places the other two.
  EXPECT_EQ(text.substr(0, head.size()), head);
  EXPECT_LT(text.find(R"("b-b":)"), text.find("\"\xc3\xa9-a\":"));

  TempDir dir;
  const fs::path path = forever::guild_path(dir.path(), Region::Us, g.guild.slug);
  // The slash in the slug is replaced in the file name only; the record inside keeps the slug as
  // a/b.
  EXPECT_EQ(path.filename(), "guild-a_b_" + crypto::sha256_hex("a/b").substr(0, 8) + ".json");
  EXPECT_EQ(path.parent_path(), dir / "us");
  ASSERT_TRUE(forever::write(path, g));
  EXPECT_EQ(forever::read_guild_file(path), g);
  // The file holds exactly the text of to_json, with no line end or other addition.
  EXPECT_EQ(read_file(path), text);

  // This goes to the same path, so the write has to replace the longer file completely; leftover
  // bytes would show in the comparison below.
  GuildFile empty{.guild = {.name = "E", .slug = "e"}};
  ASSERT_TRUE(forever::write(path, empty));
  EXPECT_EQ(read_file(path),
            R"({"fetchedAt":0,"guild":{"id":0,"name":"E","slug":"e","faction":null,)"
            R"("memberCount":0,"createdAt":null},"members":[],"details":{}})");
  // Zero numbers and empty lists are valid content, so such a record is readable and not taken for
  // a missing one.
  EXPECT_EQ(forever::read_guild_file(path), empty);
}

TEST(RosterFiles, AFailedWriteIsLoggedAndKeepsTheOldFile) {
  TempDir dir;
  // The region "folder" is a file: nothing can be written under it.
  write_file(dir / "us", "in the way");
  // The path needs us to be a folder, so the write fails whatever rights the test runs with. The
  // path alone decides the target: the record written to it has the slug ana-bell.
  const fs::path path = forever::character_path(dir.path(), Region::Us, "a-b");
  testing::internal::CaptureStderr();
  EXPECT_FALSE(forever::write(path, full_member()));
  const std::string log = testing::internal::GetCapturedStderr();
  // The log line has to name the file; the reason after the colon is left open because it can
  // differ between systems.
  EXPECT_TRUE(log.starts_with("forever " + path.string() + ": ")) << log;
  // One failure gives exactly one line, with its line end.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1);
  // The file standing in the way is neither removed nor replaced to make room for the folder.
  EXPECT_EQ(read_file(dir / "us"), "in the way");
}

}  // namespace

/*
 * Checks the archive helpers against real files in temporary folders: turning seconds into a day
 * name, listing day files and account folders, picking an account's folder, and packing and
 * unpacking gzip. The two listing tests go through files::Held, while read_gz takes a plain path.
 * archive::gzip also makes the input for the reading tests, so a break in it fails those as well.
 */
#include "archive/archive.h"

#include <gtest/gtest.h>

#include "files/held.h"
#include "support/temp_dir.h"

using testing_support::TempDir;
using testing_support::write_file;
namespace fs = std::filesystem;

TEST(ArchiveDay, CivilDates) {
  // 86399 is the last second of the first day and 86400 the first of the next. Seconds before 1970
  // must round down: -1 / 86400 is 0 in C++ and would give 1970-01-01. After 9999 the year grows
  // to five digits, so a day is not always ten characters.
  struct Case {
    int64_t seconds;
    std::string_view day;
  } cases[] = {
      {0, "1970-01-01"},
      {86399, "1970-01-01"},
      {86400, "1970-01-02"},
      {951782400, "2000-02-29"},
      {1700000000, "2023-11-14"},
      {-1, "1969-12-31"},
      {253402300799, "9999-12-31"},
      {253402300800, "10000-01-01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(archive::day(c.seconds), c.day);
  }
}

// A listed name is ten characters plus the eight of .json.gz, and the ten need not be a date, as
// abcdefghij shows. The suffix is cut from the name but kept in the path, and the result is sorted
// whatever order the folder gives.
TEST(ArchiveDays, OnlyEighteenByteGzipNamesAreDays) {
  TempDir dir;
  for (auto name : {"2024-01-02.json.gz", "2024-01-01.json.gz", "abcdefghij.json.gz",
                    "2024-01-01.json", "x.json.gz", "2024-01-01.json.gz.tmp"})
    write_file(dir / name, "");
  fs::create_directory(dir / "2024-01-03.json.gz");  // any kind of entry counts
  const auto days = archive::days(*files::Held::any(dir.path()));
  std::vector<std::string> names;
  for (const auto& d : days) names.push_back(d.name);
  EXPECT_EQ(names,
            (std::vector<std::string>{"2024-01-01", "2024-01-02", "2024-01-03", "abcdefghij"}));
  EXPECT_EQ(days.front().path, dir / "2024-01-01.json.gz");
}

TEST(ArchiveAccounts, FoldersOnlySorted) {
  TempDir dir;
  fs::create_directories(dir / "B");
  fs::create_directories(dir / "A");
  write_file(dir / "plain", "x");
  fs::create_directory_symlink(dir / "A", dir / "C");
  const auto accounts = archive::accounts(*files::Held::any(dir.path()));
  ASSERT_EQ(accounts.size(), 3u);
  EXPECT_EQ(accounts[0].name, "A");
  EXPECT_EQ(accounts[1].name, "B");
  EXPECT_EQ(accounts[2].name, "C");
  // A link is listed as one, to be left alone.
  EXPECT_EQ(std::vector<bool>({accounts[0].link, accounts[1].link, accounts[2].link}),
            std::vector<bool>({false, false, true}));
}

// Names that safe_name alters beyond recognition must not share a folder:
// their day files would overwrite each other.
TEST(ArchiveAccountFolder, AlteredNamesGetAHashOfTheOriginal) {
  const fs::path root = "/data/archive/addon";
  struct Case {
    std::string_view account;
    std::string_view folder;
  } cases[] = {
      {"Area 52", "Area 52"},
      {"ACCOUNTNAME", "ACCOUNTNAME"},
      {"Ünter", "Ünter"},
      // "_" and the first 8 hex digits of the SHA-256 of the original bytes.
      {"...", "__ab5df625"},
      {". .", "__9867c862"},
      {"\xff", "__a8100ae6"},
      {"123456#1", "123456_1_817eb3a0"},
      // A name that only looks like an altered one is tagged too, and so
      // never takes that one's folder; upper-case digits are no tag.
      {"123456_1_817eb3a0", "123456_1_817eb3a0_48512a0f"},
      {"x_DEADBEEF", "x_DEADBEEF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.account);
    EXPECT_EQ(archive::account_folder(root, c.account), root / c.folder);
  }
}

TEST(ArchiveGzip, HeaderTrailerAndRoundTrip) {
  const std::string content = R"({"account":"ACC","savedAt":5,"talvonDB":{"a":[1,2.5,"x"]}})";
  auto gz = archive::gzip(content);
  ASSERT_TRUE(gz);
  // The length is given because the header holds zero bytes, at which a plain C string would end.
  // The four time bytes are zero, so no time of packing is recorded.
  const std::string header("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\xFF", 10);
  EXPECT_EQ(gz->substr(0, 10), header);
  // Trailer: CRC-32 then the length, little-endian.
  const auto byte = [&](size_t from_end) {
    return static_cast<uint8_t>((*gz)[gz->size() - from_end]);
  };
  // The last byte is the highest. It is widened before the shift by 24, since a uint8_t is
  // promoted to int and its top bit would land in the sign.
  EXPECT_EQ(byte(4) | byte(3) << 8 | byte(2) << 16 | uint32_t(byte(1)) << 24, content.size());
  EXPECT_EQ(archive::gunzip(*gz), content);

  TempDir dir;
  write_file(dir / "d.json.gz", *gz);
  auto value = archive::read_gz(dir / "d.json.gz");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, json::parse(content).value());
}

TEST(ArchiveReadGz, UnreadableContentGivesNone) {
  TempDir dir;
  // Cutting six bytes off leaves the packed data whole and only two of the eight trailer bytes, so
  // the truncated row shows that the trailer must be complete.
  const std::string good = archive::gzip(R"({"a":1})").value();
  struct Case {
    std::string name, bytes;
  } cases[] = {
      {"plain.json.gz", R"({"a":1})"},
      {"truncated.json.gz", good.substr(0, good.size() - 6)},
      {"invalid-json.json.gz", archive::gzip("{not json").value()},
      {"empty.json.gz", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / c.name, c.bytes);
    EXPECT_FALSE(archive::read_gz(dir / c.name));
  }
  EXPECT_FALSE(archive::read_gz(dir / "missing.json.gz"));
}

TEST(ArchiveReadGz, OnlyTheFirstMemberCountsAndInflationIsCapped) {
  const std::string first = archive::gzip(R"([1])").value();
  const std::string second = archive::gzip(R"([2])").value();
  EXPECT_EQ(archive::gunzip(first + second), "[1]");
  // The cap is inclusive: 1048576 characters fail against 524288 and pass against exactly 1048576.
  const std::string zeros = archive::gzip(std::string(1 << 20, '0')).value();
  EXPECT_FALSE(archive::gunzip(zeros, 1 << 19));
  EXPECT_TRUE(archive::gunzip(zeros, 1 << 20));
}

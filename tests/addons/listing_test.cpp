// The per-file listing: reading it strictly, the checks that decide whether
// it may be used, where a listed file lies, and whether the changed files
// are worth downloading instead of the zip.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "addons/listing.h"

namespace {

using addons::Changed;
using addons::ListedEntry;

// A well-formed digest: 64 lower-case hex digits.
const std::string kSha(64, 'a');

// Turns a result into text, so that the tables can hold "ok" or the exact error in a single
// column.
std::string error_of(const auto& r) {
  return r ? std::string("ok") : r.error().text;
}

// `count` files, WowQuillory/b<i>/d/.../f.lua, each 64 parts deep on a
// branch of its own.
std::vector<ListedEntry> deep_branches(int count) {
  std::vector<ListedEntry> files;
  for (int i = 0; i < count; ++i) {
    std::string path = fmt::format("WowQuillory/b{}", i);
    // The folder and b<i> are parts 1 and 2, this loop adds parts 3 to 63, and f.lua is the 64th.
    // Each file therefore brings 62 folders of its own, and 400 files bring 24,800.
    for (int part = 3; part < 64; ++part) path += "/d";
    files.push_back({path + "/f.lua", kSha, 1});
  }
  return files;
}

TEST(ParseListing, StrictTypesAndKeys) {
  // A valid entry, so that in the case where "files" appears twice the repeated key is the only
  // thing wrong.
  const std::string file =
      fmt::format(R"({{"path":"WowQuillory/a.lua","sha256":"{}","size":3}})", kSha);
  // Unknown keys, `note` at the top and `x` in an entry, are ignored and do not make the listing
  // unreadable.
  const auto good = addons::parse_listing(fmt::format(
      R"({{"files":[{}],"note":1}})",
      fmt::format(R"({{"path":"WowQuillory/a.lua","sha256":"{}","size":3,"x":[]}})", kSha)));
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(*good, (std::vector<ListedEntry>{{"WowQuillory/a.lua", kSha, 3}}));

  // Each body breaks one rule: wrong container type, missing or repeated key, or a size that is
  // text, negative or fractional. The size 18446744073709551615 would fit in 64 unsigned bits and
  // is refused all the same. Whether a path is acceptable is not decided here but in
  // check_listing.
  const std::string unreadable[] = {
      "",
      "[]",
      R"({"files":{}})",
      R"({})",
      fmt::format(R"({{"files":[{}],"files":[]}})", file),
      fmt::format(R"({{"files":[{{"path":"a","path":"b","sha256":"{}","size":3}}]}})", kSha),
      fmt::format(R"({{"files":[{{"path":"a","sha256":"{}","size":"3"}}]}})", kSha),
      fmt::format(R"({{"files":[{{"path":"a","sha256":"{}","size":-1}}]}})", kSha),
      fmt::format(R"({{"files":[{{"path":"a","sha256":"{}","size":1.5}}]}})", kSha),
      fmt::format(R"({{"files":[{{"path":"a","sha256":"{}","size":18446744073709551615}}]}})",
                  kSha),
      fmt::format(R"({{"files":[{{"path":null,"sha256":"{}","size":3}}]}})", kSha),
      R"({"files":[{"path":"a","size":3}]})",
      R"({"files":["a"]})",
  };
  for (const auto& body : unreadable) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(addons::parse_listing(body));
  }
}

TEST(CheckListing, RefusesWhatCannotBeTrusted) {
  struct Case {
    std::string name;
    std::vector<ListedEntry> files;
    std::string error;  // "ok" when the listing may be used
  };
  const std::string upper = "A" + std::string(63, 'a');
  // The folder and 62 times "/d" make 63 parts, so adding "/f.lua" gives 64, the deepest allowed,
  // and "/d/f.lua" gives 65.
  std::string deep = "WowQuillory";
  for (int i = 2; i < 64; ++i) deep += "/d";
  // Repeats are found after "." and empty parts are dropped, and the error quotes the later
  // spelling. The total includes 4,096 bytes for the folder: 2^29 + (2^29 - 4096) + 4096 is
  // exactly 1 GiB and passes, and one byte more fails. Sizes are added without wrapping:
  // UINT64_MAX + 2 would wrap to 1 and look small, so the sum stops at the maximum and is refused.
  const Case cases[] = {
      {"64 parts deep", {{deep + "/f.lua", kSha, 1}}, "ok"},
      {"65 parts deep",
       {{deep + "/d/f.lua", kSha, 1}},
       fmt::format(R"(file list: "{}/d/f.lua" is nested too deeply)", deep)},
      {"fine", {{"WowQuillory/a.lua", kSha, 1}, {"WowQuillory/Libs/b.lua", kSha, 2}}, "ok"},
      {"no files", {}, "file list: 0 files"},
      {"backslash",
       {{"WowQuillory\\a.lua", kSha, 1}},
       R"(file list: unsafe path "WowQuillory\\a.lua")"},
      {"dot dot", {{"WowQuillory/../x", kSha, 1}}, R"(file list: unsafe path "WowQuillory/../x")"},
      {"rooted", {{"/WowQuillory/a", kSha, 1}}, R"(file list: unsafe path "/WowQuillory/a")"},
      {"colon", {{"WowQuillory/C:a", kSha, 1}}, R"(file list: unsafe path "WowQuillory/C:a")"},
      {"another addon's folder",
       {{"Talvon/x.lua", kSha, 1}},
       R"(file list: "Talvon/x.lua" is outside WowQuillory)"},
      {"the folder alone",
       {{"WowQuillory/", kSha, 1}},
       R"(file list: "WowQuillory/" is outside WowQuillory)"},
      {"upper-case digest",
       {{"WowQuillory/a.lua", upper, 1}},
       R"(file list: bad or repeated entry "WowQuillory/a.lua")"},
      {"short digest",
       {{"WowQuillory/a.lua", std::string(63, 'a'), 1}},
       R"(file list: bad or repeated entry "WowQuillory/a.lua")"},
      {"same file through a dot",
       {{"WowQuillory/a/b", kSha, 1}, {"WowQuillory/./a/b", kSha, 1}},
       R"(file list: bad or repeated entry "WowQuillory/./a/b")"},
      {"same file through a double slash",
       {{"WowQuillory//a", kSha, 1}, {"WowQuillory/a", kSha, 1}},
       R"(file list: bad or repeated entry "WowQuillory/a")"},
      // The addon's folder takes its 4,096 bytes.
      {"1 GiB in all",
       {{"WowQuillory/a", kSha, 1u << 29}, {"WowQuillory/b", kSha, (1u << 29) - 4096}},
       "ok"},
      {"a byte over 1 GiB",
       {{"WowQuillory/a", kSha, 1u << 29}, {"WowQuillory/b", kSha, (1u << 29) - 4095}},
       "file list: 1073741825 bytes"},
      // 400 files, each 64 parts deep on a branch of its own, make 24,800
      // folders.
      {"folders by the thousand", deep_branches(400),
       "file list: more than 20000 files and folders"},
      {"sizes that overflow",
       {{"WowQuillory/a", kSha, UINT64_MAX}, {"WowQuillory/b", kSha, 2}},
       "file list: 18446744073709551615 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of(addons::check_listing(c.files, "WowQuillory")), c.error);
  }

  // With 20,001 entries the number of files alone is too high, which has an error of its own. The
  // sizes are 0 so that the byte limit plays no part.
  std::vector<ListedEntry> many;
  for (int i = 0; i < 20'001; ++i) many.push_back({fmt::format("WowQuillory/{}", i), kSha, 0});
  EXPECT_EQ(error_of(addons::check_listing(many, "WowQuillory")), "file list: 20001 files");
  // With the addon's folder, 20,000 files make one too many.
  many.pop_back();
  EXPECT_EQ(error_of(addons::check_listing(many, "WowQuillory")),
            "file list: more than 20000 files and folders");
  // 19,999 files and the addon's folder make exactly 20,000, which is still allowed.
  many.pop_back();
  EXPECT_EQ(error_of(addons::check_listing(many, "WowQuillory")), "ok");
}

TEST(ListedPath, JoinsThePartsUnderTheBase) {
  // "." parts, doubled slashes and a trailing slash all vanish, so every spelling that
  // check_listing treats as the same file leads to one path on disk.
  EXPECT_EQ(addons::listed_path("/g/AddOns", "WowQuillory/./Libs//a.lua/"),
            "/g/AddOns/WowQuillory/Libs/a.lua");
  EXPECT_EQ(addons::listed_path("/g/AddOns", "WowQuillory/a.lua"), "/g/AddOns/WowQuillory/a.lua");
}

TEST(WorthDownloading, DistinctContentsAgainstTheZip) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c');
  // Contents are told apart by digest. In the second case 5 + 3 + 1 = 9 is below the zip's 10,
  // whereas counting `c` twice would give 14 and lose. A tie goes to the zip, and 200 MiB
  // (209,715,200 bytes) is refused whatever the zip's size. UINT64_MAX + 1 would wrap to 0 and
  // seem cheap, so the sum is capped instead.
  struct Case {
    std::string name;
    std::vector<Changed> changed;
    uint64_t zip;
    std::optional<std::vector<Changed>> kept;  // none: the zip is the better download
    std::string error;
  } cases[] = {
      {"nothing changed", {}, 1, std::vector<Changed>{}, ""},
      {"sorted and each content once",
       {{c, 5}, {a, 3}, {c, 5}, {b, 1}},
       10,
       std::vector<Changed>{{a, 3}, {b, 1}, {c, 5}},
       ""},
      {"a byte below the zip", {{a, 9}}, 10, std::vector<Changed>{{a, 9}}, ""},
      {"as large as the zip",
       {{a, 4}, {b, 6}},
       10,
       std::nullopt,
       "10 bytes changed: the zip is smaller"},
      {"a shared content counts once", {{a, 6}, {a, 6}}, 10, std::vector<Changed>{{a, 6}}, ""},
      {"200 MiB even below the zip",
       {{a, 209'715'200}},
       UINT64_MAX,
       std::nullopt,
       "209715200 bytes changed: the zip is smaller"},
      {"sums that overflow",
       {{a, UINT64_MAX}, {b, 1}},
       UINT64_MAX,
       std::nullopt,
       "18446744073709551615 bytes changed: the zip is smaller"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const auto got = addons::worth_downloading(k.changed, k.zip);
    // An empty vector and no value mean different things: with nothing changed the call succeeds
    // with nothing to download, while nullopt expects the error.
    if (k.kept) {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *k.kept);
    } else {
      EXPECT_EQ(error_of(got), k.error);
    }
  }
}

}  // namespace

// The pure rules of the addon manager: allowed addresses, safe path parts,
// the content test, the version rule, the catalogue, the manifest reader and
// the check of an entry against its catalogue row.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "addons/catalogue.h"
#include "addons/download.h"
#include "addons/manifest.h"
#include "addons/version.h"
#include "crypto/crypto.h"

namespace {

using Parts = std::optional<std::vector<std::string>>;

TEST(AllowedUrl, HostsSchemesPortsAndUsers) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://quillory.example/x", true},
      {"https://quillory.example:443/x", true},
      {"https://quillory.example", true},
      {"https://dl.quillory.example/addons/a.zip", true},
      {"https://DL.Quillory.EXAMPLE/a.zip", true},  // lower-cased first
      {"HTTPS://dl.quillory.example/a.zip", true},
      {"https://---.quillory.example/", true},  // a label of hyphens only
      {"https://storage.buckets.example/b/a.zip", true},
      {"https://acct-1.blob.filestore.example/c/a.zip", true},
      // Ports, schemes, users.
      {"https://quillory.example:8443/x", false},
      {"https://quillory.example:80/x", false},
      {"http://quillory.example/x", false},
      {"ftp://quillory.example/x", false},
      {"https://user@quillory.example/x", false},
      {"https://user:secret@quillory.example/x", false},
      {"https://:secret@quillory.example/x", false},
      // Addresses are never hosts.
      {"https://127.0.0.1/x", false},
      {"https://127.1/x", false},
      {"https://[::1]/x", false},
      {"https://[2001:db8::1]/x", false},
      // One label, exactly.
      {"https://a.b.quillory.example/x", false},
      {"https://.quillory.example/x", false},
      {"https://dl_x.quillory.example/x", false},
      {"https://x.storage.buckets.example/x", false},
      {"https://blob.filestore.example/x", false},
      {"https://a.b.blob.filestore.example/x", false},
      {"https://evilquillory.example/x", false},
      {"https://quillory.example.evil.example/x", false},
      {"https://dl.quillory.example./x", false},
      {"https://elsewhere.example/x", false},
      // Not an absolute address.
      {"", false},
      {"dl.quillory.example/a.zip", false},
      {"/addons/a.zip", false},
      {"https:///a.zip", false},
  };
  for (const auto& [url, allowed] : cases) {
    SCOPED_TRACE(url);
    EXPECT_EQ(addons::allowed_url(url), allowed);
  }
}

TEST(FollowRedirect, FourHopsAndOnlyToAllowedHosts) {
  const std::string a = "https://dl.quillory.example/a";
  std::vector<std::string> chain{a};
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(addons::follow_redirect(chain, a));
    EXPECT_FALSE(addons::follow_redirect(chain, "https://elsewhere.example/a"));
    EXPECT_FALSE(addons::follow_redirect(chain, "http://dl.quillory.example/a"));
    chain.push_back(a);
  }
  // Five addresses asked for: a fifth redirect is not followed.
  EXPECT_FALSE(addons::follow_redirect(chain, a));
}

TEST(SafeParts, NormalPartsOrNone) {
  const std::pair<std::string_view, Parts> cases[] = {
      {"A/./b", std::vector<std::string>{"A", "b"}},
      {"A//b", std::vector<std::string>{"A", "b"}},
      {"A/", std::vector<std::string>{"A"}},
      {"./A/b/", std::vector<std::string>{"A", "b"}},
      {"A/b.c/.d", std::vector<std::string>{"A", "b.c", ".d"}},
      {"A/...", std::vector<std::string>{"A", "..."}},
      {"", std::nullopt},
      {".", std::nullopt},
      {"./.", std::nullopt},
      {"../x", std::nullopt},
      {"A/../b", std::nullopt},
      {"A/..", std::nullopt},
      {"/A", std::nullopt},
      {"C:x", std::nullopt},
      {"A/b:c", std::nullopt},
      {"A\\b", std::nullopt},
      {"\\A", std::nullopt},
      {std::string_view("A/b\0c", 5), std::nullopt},
  };
  for (const auto& [path, parts] : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(addons::safe_parts(path), parts);
  }
}

TEST(Matches, SizeAndDigestInEitherCase) {
  const std::string bytes = "addon bytes";
  const std::string sha = crypto::sha256_hex(bytes);
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(addons::matches(bytes, bytes.size(), sha));
  EXPECT_TRUE(addons::matches(bytes, bytes.size(), upper));
  EXPECT_TRUE(addons::matches(bytes, bytes.size(), "  " + sha + "\n"));
  EXPECT_FALSE(addons::matches(bytes, bytes.size() + 1, sha));
  EXPECT_FALSE(addons::matches(bytes + "!", bytes.size() + 1, sha));
  EXPECT_FALSE(addons::matches(bytes, bytes.size(), sha.substr(1)));
}

TEST(VersionRule, Numbers) {
  const std::pair<std::string_view, std::vector<uint64_t>> cases[] = {
      {"1.2.3", {1, 2, 3}},
      {"  v1.2.0 ", {1, 2}},
      {"vVv1.2", {1, 2}},
      {"1.10", {1, 10}},
      {"0-beta.2a", {0, 2}},
      {"1..2", {1, 0, 2}},
      {"18446744073709551615", {18446744073709551615u}},
      {"18446744073709551616.1", {0, 1}},  // past 64 bits: 0
      {"00000000000000000000007", {7}},
      {"0.0", {}},
      {"v", {}},
      {"beta", {}},
      {"", {}},
      {".", {}},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(addons::numbers(text), expected);
  }
}

TEST(VersionRule, Newer) {
  struct Case {
    std::string_view a, b;
    bool newer;
  } cases[] = {
      {"1.10", "1.9", true},   {"1.0.10", "1.0.9", true}, {"1.2.1", "1.2", true},
      {"1.2", "1.2.0", false}, {"1.2.0", "1.2", false},   {"v1.2", "1.2", false},
      {"1.9", "1.10", false},  {"2", "1.99.99", true},    {"1.0", "", true},
      {"beta", "0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " over " + std::string(c.b));
    EXPECT_EQ(addons::newer(c.a, c.b), c.newer);
  }
}

TEST(Catalogue, FindsExactIds) {
  ASSERT_NE(addons::find("quillory-search"), nullptr);
  EXPECT_EQ(addons::find("quillory-search")->folder, "QuillorySearch");
  EXPECT_FALSE(addons::find("brennick")->available);
  EXPECT_EQ(addons::find("Quillory"), nullptr);
  EXPECT_EQ(addons::find(""), nullptr);
}

addons::Entry good_entry() {
  return {.id = "quillory",
          .version = "1.2.0",
          .url = "https://dl.quillory.example/addons/quillory-1.2.0.zip",
          .sha256 = std::string(64, 'a'),
          .size = 1000,
          .folders = {"WowQuillory"}};
}

TEST(CheckEntry, FirstFailureInOrder) {
  const addons::KnownAddon& row = *addons::find("quillory");
  using Edit = void (*)(addons::Entry&);
  const std::pair<Edit, std::optional<std::string>> cases[] = {
      {[](addons::Entry&) {}, std::nullopt},
      {[](addons::Entry& e) { e.id = "talvon"; }, "quillory: entry is for talvon"},
      {[](addons::Entry& e) { e.url = "http://dl.quillory.example/a.zip"; },
       "quillory: download address not allowed: http://dl.quillory.example/a.zip"},
      {[](addons::Entry& e) { e.size = 0; }, "quillory: size 0 out of range"},
      {[](addons::Entry& e) { e.size = 209'715'201; }, "quillory: size 209715201 out of range"},
      {[](addons::Entry& e) { e.size = 209'715'200; }, std::nullopt},
      {[](addons::Entry& e) { e.sha256 = std::string(64, 'F'); }, std::nullopt},
      {[](addons::Entry& e) { e.sha256 = std::string(63, 'a'); }, "quillory: bad sha256"},
      {[](addons::Entry& e) { e.sha256 = std::string(63, 'a') + "g"; }, "quillory: bad sha256"},
      {[](addons::Entry& e) { e.version = "0.0"; }, R"(quillory: bad version "0.0")"},
      {[](addons::Entry& e) { e.version = "v"; }, R"(quillory: bad version "v")"},
      {[](addons::Entry& e) { e.version = " \t"; }, R"(quillory: bad version " \t")"},
      {[](addons::Entry& e) {
         e.folders = {"WowQuillory", "Other"};
       },
       R"(quillory: folders must be ["WowQuillory"], not ["WowQuillory", "Other"])"},
      {[](addons::Entry& e) { e.folders = {}; },
       R"(quillory: folders must be ["WowQuillory"], not [])"},
      {[](addons::Entry& e) { e.folders = {"wowquillory"}; },
       R"(quillory: folders must be ["WowQuillory"], not ["wowquillory"])"},
      // Several faults: the first in order is named.
      {[](addons::Entry& e) {
         e.size = 0;
         e.version = "0";
       },
       "quillory: size 0 out of range"},
  };
  for (const auto& [edit, expected] : cases) {
    addons::Entry entry = good_entry();
    edit(entry);
    SCOPED_TRACE(expected.value_or("ok"));
    const auto checked = addons::check_entry(row, entry);
    if (expected) {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error().text, *expected);
    } else {
      EXPECT_TRUE(checked) << checked.error().text;
    }
  }
}

constexpr std::string_view kEntry =
    R"({"id":"quillory","version":"1.2","url":"https://dl.quillory.example/q.zip",)"
    R"("sha256":"ab","size":5,"folders":["WowQuillory"])";

std::string manifest_with(std::string_view entry_tail, std::string_view top_tail = "") {
  return std::string(R"({"addons":[)") + std::string(kEntry) + std::string(entry_tail) + "}]" +
         std::string(top_tail) + "}";
}

TEST(ManifestReader, WhatItReads) {
  const auto plain = addons::parse_manifest(manifest_with(""));
  ASSERT_TRUE(plain) << plain.error().text;
  ASSERT_EQ(plain->addons.size(), 1u);
  const addons::Entry& e = plain->addons[0];
  EXPECT_EQ(e.id, "quillory");
  EXPECT_EQ(e.version, "1.2");
  EXPECT_EQ(e.url, "https://dl.quillory.example/q.zip");
  EXPECT_EQ(e.sha256, "ab");  // not judged until it is installed
  EXPECT_EQ(e.size, 5u);
  EXPECT_EQ(e.folders, std::vector<std::string>{"WowQuillory"});
  EXPECT_EQ(e.files, std::nullopt);
  EXPECT_EQ(plain->features, addons::Features{});

  const auto listed = addons::parse_manifest(manifest_with(
      R"(,"files":{"url":"https://dl.quillory.example/l.json","sha256":"cd","size":7,"x":1})"));
  ASSERT_TRUE(listed);
  EXPECT_EQ(
      listed->addons[0].files,
      (addons::FileList{.url = "https://dl.quillory.example/l.json", .sha256 = "cd", .size = 7}));

  struct Case {
    std::string name;
    std::string doc;
    addons::Features features;
  } features[] = {
      {"empty", manifest_with("", R"(,"features":{})"), {}},
      {"roster only",
       manifest_with("", R"(,"features":{"guildRoster":true})"),
       {.archive_uploads = false, .guild_roster = true}},
      {"both",
       manifest_with("", R"(,"features":{"archiveUploads":true,"guildRoster":false})"),
       {.archive_uploads = true, .guild_roster = false}},
      {"extra keys", manifest_with(R"(,"extra":[1])", R"(,"features":{"new":1},"more":null)"), {}},
      {"files null", manifest_with(R"(,"files":null)"), {}},
      {"largest size",
       R"({"addons":[{"id":"a","version":"1","url":"u","sha256":"s",)"
       R"("size":9223372036854775807,"folders":[]}]})",
       {}},
  };
  for (const auto& c : features) {
    SCOPED_TRACE(c.name);
    const auto m = addons::parse_manifest(c.doc);
    ASSERT_TRUE(m) << m.error().text;
    EXPECT_EQ(m->features, c.features);
  }

  const auto twice = addons::parse_manifest(
      R"({"addons":[{"id":"q","version":"1","url":"u","sha256":"s","size":1,"folders":[]},)"
      R"({"id":"q","version":"2","url":"u","sha256":"s","size":1,"folders":[]}]})");
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->entry("q")->version, "1");  // the first one counts
  EXPECT_EQ(twice->entry("x"), nullptr);
}

TEST(ManifestReader, UnreadableDocuments) {
  const std::pair<std::string_view, std::string> cases[] = {
      {"not JSON", "{"},
      {"not an object", "[]"},
      {"no addons", R"({"features":{}})"},
      {"addons not a list", R"({"addons":{}})"},
      {"entry not an object", R"({"addons":[1]})"},
      {"repeated key at the top", manifest_with("", R"(,"addons":[])")},
      {"repeated key in an entry", manifest_with(R"(,"id":"talvon")")},
      {"repeated key in features",
       manifest_with("", R"(,"features":{"guildRoster":true,"guildRoster":false})")},
      {"features null", manifest_with("", R"(,"features":null)")},
      {"switch null", manifest_with("", R"(,"features":{"archiveUploads":null})")},
      {"switch a number", manifest_with("", R"(,"features":{"guildRoster":1})")},
      {"no folders", R"({"addons":[{"id":"q","version":"1","url":"u","sha256":"s","size":1}]})"},
      {"folders with a number", R"({"addons":[{"id":"q","version":"1","url":"u","sha256":"s",)"
                                R"("size":1,"folders":["A",1]}]})"},
      {"size as text", R"({"addons":[{"id":"q","version":"1","url":"u","sha256":"s",)"
                       R"("size":"5","folders":[]}]})"},
      {"negative size", R"({"addons":[{"id":"q","version":"1","url":"u","sha256":"s",)"
                        R"("size":-1,"folders":[]}]})"},
      {"fractional size", R"({"addons":[{"id":"q","version":"1","url":"u","sha256":"s",)"
                          R"("size":1.5,"folders":[]}]})"},
      {"size written as a float", R"({"addons":[{"id":"q","version":"1","url":"u",)"
                                  R"("sha256":"s","size":5.0,"folders":[]}]})"},
      {"size past int64", R"({"addons":[{"id":"q","version":"1","url":"u","sha256":"s",)"
                          R"("size":9223372036854775808,"folders":[]}]})"},
      {"version a number", R"({"addons":[{"id":"q","version":1,"url":"u","sha256":"s",)"
                           R"("size":1,"folders":[]}]})"},
      {"files a text", manifest_with(R"(,"files":"x")")},
      {"files without size", manifest_with(R"(,"files":{"url":"u","sha256":"s"})")},
      // Texts too long to live inside their string, read before the key
      // that fails.
      {"files with a text size after long texts",
       manifest_with(R"(,"files":{"url":"https://dl.quillory.example/lists/quillory-1.2.json",)"
                     R"("sha256":"0123456789abcdef0123456789abcdef","size":"7"})")},
      {"no folders after a long address",
       R"({"addons":[{"id":"q","version":"1","url":"https://dl.quillory.example/q.zip",)"
       R"("sha256":"0123456789abcdef0123456789abcdef","size":1}]})"},
  };
  for (const auto& [name, doc] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(addons::parse_manifest(doc)) << doc;
  }
}

}  // namespace

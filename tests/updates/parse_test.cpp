// The self-update's texts: versions, kept names, endpoint addresses, release
// descriptions and minisign files, as tables of cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/config.h"
#include "crypto/crypto.h"
#include "fakes/minisign.h"
#include "support/temp_dir.h"
#include "updates/minisign.h"
#include "updates/release.h"
#include "updates/semver.h"
#include "updates/updates.h"

namespace {

namespace fs = std::filesystem;
using fakes::MinisignKey;
using Algorithm = fakes::MinisignKey::Algorithm;

// ---- Semantic Versioning ----

TEST(Semver, PrecedenceInOrder) {
  // Each is lower than the next (the example order of SemVer 2.0.0, and a
  // few more); build metadata never matters.
  const char* ordered[] = {
      "0.1.16",       "0.1.17-2",       "0.1.17-10",
      "0.1.17-alpha", "0.1.17-alpha.1", "0.1.17-alpha.beta",
      "0.1.17-beta",  "0.1.17-beta.2",  "0.1.17-beta.11",
      "0.1.17-rc.1",  "0.1.17",         "0.1.18",
      "0.2.0",        "0.10.0",         "1.0.0",
      "2.0.0",        "10.0.0",         "99999999999999999999999.0.0",
  };
  // Only neighbours are compared, so the table must stay sorted. Each pair is tried both ways
  // round, which catches a comparison that gives the same answer whichever side is lower. The pair
  // 0.1.17-2 and 0.1.17-10 needs numeric identifiers compared as numbers, since as text "10" would
  // come before "2". The major number of the last entry is too large for 64 bits.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    SCOPED_TRACE(std::string(ordered[i]) + " < " + ordered[i + 1]);
    auto a = updates::parse_version(ordered[i]);
    auto b = updates::parse_version(ordered[i + 1]);
    ASSERT_TRUE(a) << a.error();
    ASSERT_TRUE(b) << b.error();
    EXPECT_TRUE(updates::precedence(*a, *b) < 0);
    EXPECT_TRUE(updates::precedence(*b, *a) > 0);
  }
  // Equal precedence does not mean the same contents: the build part is ignored in the comparison,
  // yet parsing keeps it, split at the dots.
  auto plain = updates::parse_version("1.2.3");
  auto built = updates::parse_version("1.2.3+build.5");
  ASSERT_TRUE(plain && built);
  EXPECT_TRUE(updates::precedence(*plain, *built) == 0);
  EXPECT_EQ(built->build, (std::vector<std::string>{"build", "5"}));
}

TEST(Semver, RefusesWhatIsNotAVersion) {
  // The refusals cover a missing or extra number, leading zeros in the three numbers and in a
  // numeric pre-release identifier, empty identifiers, characters outside ASCII letters, digits
  // and hyphen, and white space at either end, which the parser must not trim.
  const char* bad[] = {
      "",       "v1.2.3",   "1.2",        "1.2.3.4", "01.2.3",     "1.02.3",    "1.2.03",
      "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",  "1.2.3+a..b", "1.2.3-a_b", " 1.2.3",
      "1.2.3 ", "../x",     "1.2.x",      "-1.2.3",  "1.2.3-ä",    "1..3",
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(updates::parse_version(text));
  }
  // Leading zeros are fine in build metadata and in words.
  EXPECT_TRUE(updates::parse_version("1.2.3-0a+001"));
}

TEST(Semver, NewerThanThisProgram) {
  // A version is not newer than itself. The cases around it hold as long as config::VERSION is at
  // least 0.0.1 and below 99.0.0.
  EXPECT_EQ(updates::is_newer("99.0.0", config::VERSION), true);
  EXPECT_EQ(updates::is_newer(config::VERSION, config::VERSION), false);
  EXPECT_EQ(updates::is_newer("0.0.1", config::VERSION), false);
  EXPECT_FALSE(updates::is_newer("latest", config::VERSION));
}

// ---- kept names ----

TEST(Kept, NameFromTheVersion) {
  const fs::path dir = "/data/update";
  // A null name means that the version must be refused. The first refusal, 1.2.3+build, is a valid
  // version but still gets no kept name. A slash, white space or a byte outside ASCII is refused
  // as well, so that the name stays a single component inside dir.
  const std::pair<const char*, const char*> cases[] = {
      {"1.2.3", "Quillory-1.2.3.update"},
      {"1.2.3-beta.1", "Quillory-1.2.3-beta.1.update"},
      {"1.2.3+build", nullptr},
      {"../x", nullptr},
      {"1.2/3", nullptr},
      {"", nullptr},
      {"1.2.3 ", nullptr},
      {"1.2.3\xc3\xa4", nullptr},
  };
  for (const auto& [version, name] : cases) {
    SCOPED_TRACE(version);
    auto path = updates::kept(dir, version);
    if (name == nullptr) {
      EXPECT_FALSE(path);
    } else {
      EXPECT_EQ(path, dir / name);
    }
  }
}

// ---- endpoints ----

TEST(Endpoints, TemplatesFilledAsText) {
  // Taken from the program, so that the expected addresses hold on whichever architecture the test
  // is built for.
  const std::string arch(updates::ARCH);
  EXPECT_EQ(updates::fill("https://h/app/update/{{target}}-{{arch}}.json", "0.1.17"),
            "https://h/app/update/linux-" + arch + ".json");
  // The same placeholder occurs twice here, in the path and in the query, and both have to be
  // filled.
  EXPECT_EQ(updates::fill("https://h/{{target}}/{{arch}}/{{current_version}}?v={{current_version}}",
                          "0.1.17"),
            "https://h/linux/" + arch + "/0.1.17?v=0.1.17");
  // An unknown placeholder and one that is never closed stay in the address as they are, without
  // an error.
  EXPECT_EQ(updates::fill("https://h/{{other}}/{{arch", "1"), "https://h/{{other}}/{{arch");
  EXPECT_EQ(updates::platform_key(), "linux-" + arch);
}

TEST(Endpoints, OverrideRule) {
  // An accepted override replaces this whole list with its one address. A refused one brings back
  // the whole list, so a bad value never leaves the program without endpoints.
  const std::vector<std::string> configured = {"https://a/one", "https://b/two"};
  struct Case {
    std::optional<std::string> value;
    std::vector<std::string> expected;
  } cases[] = {
      {std::nullopt, configured},
      {"https://u.example/x", {"https://u.example/x"}},
      {"  https://u.example/x/\n", {"https://u.example/x/"}},
      {"http://localhost:8080/u", {"http://localhost:8080/u"}},
      {"http://127.0.0.1:1/u", {"http://127.0.0.1:1/u"}},
      {"http://localhost/u", configured},
      {"http://localhost.evil:1/u", configured},
      {"http://u.example/x", configured},
      {"ftp://u.example/x", configured},
      {"https://", configured},
      {"https://exa mple/x", configured},
      {"", configured},
      {"https://u.example/\xff", configured},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("(unset)"));
    EXPECT_EQ(updates::endpoints(configured, c.value), c.expected);
  }
}

// ---- release descriptions ----

TEST(Description, TheTwoForms) {
  const std::string key = updates::platform_key();
  // The flat form names one address and signature for whoever asks. The unknown field "extra" must
  // be ignored and not refused.
  auto flat = updates::parse_description(
      R"({"version":"1.2.3","url":"https://h/b.gz","signature":"c2ln","notes":"n",)"
      R"("pub_date":"2024-05-01T12:00:00Z","extra":[1]})");
  ASSERT_TRUE(flat) << flat.error();
  // Whole releases are compared, so a field that this text leaves out must keep its default too.
  EXPECT_EQ(*flat, (updates::Release{.version = "1.2.3",
                                     .url = "https://h/b.gz",
                                     .signature = "c2ln",
                                     .notes = "n",
                                     .pub_date = "2024-05-01T12:00:00Z"}));

  // With "platforms", the address and signature come from the entry under this machine's key.
  // Other entries are not checked: the Windows one has no signature and an address that would be
  // refused here. A null "notes" counts as absent.
  auto platforms = updates::parse_description(
      R"({"version":"1.2.3-beta.1","notes":null,"platforms":{"windows-x86_64":{"url":"x"},")" +
      key + R"(":{"url":"https://h/l.gz","signature":"c2ln"}}})");
  ASSERT_TRUE(platforms) << platforms.error();
  EXPECT_EQ(
      *platforms,
      (updates::Release{.version = "1.2.3-beta.1", .url = "https://h/l.gz", .signature = "c2ln"}));
}

TEST(Description, RefusesWhatDoesNotFit) {
  const std::string key = updates::platform_key();
  // The valid remainder of a flat description, without braces. Cases built on it differ from an
  // accepted text in one point only, so a refusal can be traced to that point.
  const std::string ok_rest = R"("url":"https://h/b.gz","signature":"c2ln")";
  const std::string cases[] = {
      "",
      "[]",
      "not json",
      R"({"version":"1.2.3",)" + ok_rest + "} x",
      R"({"version":"1.2.3","version":"1.2.4",)" + ok_rest + "}",
      "{" + ok_rest + "}",
      R"({"version":1,)" + ok_rest + "}",
      R"({"version":"../x",)" + ok_rest + "}",
      R"({"version":"v1.2.3",)" + ok_rest + "}",
      R"({"version":"1.2.3","signature":"c2ln"})",
      R"({"version":"1.2.3","url":"https://h/b.gz"})",
      R"({"version":"1.2.3","url":["https://h/b.gz"],"signature":"c2ln"})",
      R"({"version":"1.2.3","url":"https://h/b.gz","signature":true})",
      R"({"version":"1.2.3","url":"http://h/b.gz","signature":"c2ln"})",
      R"({"version":"1.2.3","url":"file:///etc/passwd","signature":"c2ln"})",
      R"({"version":"1.2.3","url":"https://","signature":"c2ln"})",
      R"({"version":"1.2.3","notes":5,)" + ok_rest + "}",
      R"({"version":"1.2.3","pub_date":{},)" + ok_rest + "}",
      R"({"version":"1.2.3","platforms":[]})",
      R"({"version":"1.2.3","platforms":{"windows-x86_64":{)" + ok_rest + "}}}",
      R"({"version":"1.2.3","platforms":{")" + key + R"(":"https://h/b.gz"}})",
      R"({"version":"1.2.3","platforms":{")" + key + R"(":{"url":"http://h/b","signature":"s"}}})",
  };
  for (const auto& body : cases) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(updates::parse_description(body));
  }
}

// ---- minisign ----

struct Minisign : testing::Test {
  // Googletest makes a new fixture for each test, so every test has its own key object.
  MinisignKey key;
  // The length is given because the text has a zero byte in the middle; a string made from the
  // bare literal would end there.
  std::string bundle = std::string("\x1f\x8b bundle bytes\0 and more", 24);

  static std::string b64(const std::string& s) { return crypto::base64(s); }
  // Both pub and sig are Base64 of a whole minisign file, comment lines included, while bytes is
  // the raw bundle.
  Checked<void> verify(const std::string& pub, const std::string& sig,
                       const std::string& bytes) const {
    return updates::minisign::verify(pub, sig, bytes);
  }
};

TEST_F(Minisign, BothAlgorithmsPass) {
  for (auto algorithm : {Algorithm::Prehashed, Algorithm::Legacy}) {
    SCOPED_TRACE(algorithm == Algorithm::Prehashed ? "ED" : "Ed");
    auto r = verify(key.public_base64(), key.signature(bundle, algorithm), bundle);
    EXPECT_TRUE(r) << r.error();
  }
  // 152 Base64 characters stand for 112 to 114 bytes: the comment line and the key line of the
  // public key file together.
  EXPECT_EQ(key.public_base64().size(), 152u);
}

TEST_F(Minisign, TextFormsAccepted) {
  // CRLF line ends, no final line end, white space around the Base64.
  auto parts = key.parts(bundle);
  // The signature file gets both deviations at once, CRLF and a missing last line end.
  parts.line_end = "\r\n";
  parts.final_line_end = false;
  EXPECT_TRUE(
      verify(" \n" + key.public_base64() + "\n", b64(fakes::signature_file(parts)) + "\n", bundle));
  std::string crlf_key = key.public_file();
  // Only the comment line gets its CRLF here; the line end after the key itself is then dropped.
  crlf_key.insert(crlf_key.find('\n'), "\r");
  crlf_key.pop_back();
  EXPECT_TRUE(verify(b64(crlf_key), key.signature(bundle), bundle));
}

TEST_F(Minisign, EveryCheckFails) {
  // Each variant starts from valid input and changes one thing, so that no other check can be the
  // one that refuses it.
  std::string flipped_bundle = bundle;
  flipped_bundle[5] ^= 0x01;

  auto flipped_comment = key.parts(bundle);
  // The trusted comment is signed too, so one changed bit in it must fail although the bundle
  // still matches its own signature.
  flipped_comment.trusted_comment[0] ^= 0x01;

  MinisignKey other;
  // Key ids are only labels. With equal ids the comparison of ids passes, and the signature itself
  // has to tell the two keys apart.
  auto same_id = MinisignKey::with_key_id(key.key_id());

  auto unknown = key.parts(bundle);
  unknown.algorithm = "EC";

  auto legacy_as_prehashed = key.parts(bundle, Algorithm::Legacy);
  // The algorithm name decides whether the bundle or its hash is checked, so a signature over the
  // one must not pass as the other.
  legacy_as_prehashed.algorithm = "ED";

  auto three_lines = fakes::signature_file(key.parts(bundle));
  // Starting at size - 2 skips the last line end and finds the one before it. For "a\nb\nc\nd\n"
  // the search starts at 6, finds 5 and keeps six characters, "a\nb\nc\n".
  three_lines = three_lines.substr(0, three_lines.rfind('\n', three_lines.size() - 2) + 1);

  auto no_trusted_prefix = fakes::signature_file(key.parts(bundle));
  // The leading line end in the search keeps it from matching inside "untrusted comment: " on the
  // first line. The 8 characters removed are "trusted " with its space, so the line then begins
  // with "comment: ".
  no_trusted_prefix.replace(no_trusted_prefix.find("\ntrusted comment: ") + 1, 8, "");

  auto not_utf8 = key.parts(bundle);
  not_utf8.untrusted_comment = "\xff";

  const std::string pub = key.public_base64();
  // The keys of 151 and 153 characters miss the expected length, while the one starting with "!"
  // keeps all 152 and can fail only for its contents.
  struct Case {
    const char* name;
    std::string pub, sig, bytes;
  } cases[] = {
      {"flipped bundle byte", pub, key.signature(bundle), flipped_bundle},
      {"flipped trusted comment", pub, b64(fakes::signature_file(flipped_comment)), bundle},
      {"other key", other.public_base64(), key.signature(bundle), bundle},
      {"signed by another key", pub, other.signature(bundle), bundle},
      {"same key id, other key", pub, same_id.signature(bundle), bundle},
      {"unknown algorithm", pub, b64(fakes::signature_file(unknown)), bundle},
      {"legacy signature named prehashed", pub, b64(fakes::signature_file(legacy_as_prehashed)),
       bundle},
      {"three lines", pub, b64(three_lines), bundle},
      {"no trusted comment prefix", pub, b64(no_trusted_prefix), bundle},
      {"signature not Base64", pub, key.signature(bundle) + "*", bundle},
      {"signature file not UTF-8", pub, b64(fakes::signature_file(not_utf8)), bundle},
      {"key of 151 characters", pub.substr(1), key.signature(bundle), bundle},
      {"key of 153 characters", pub + "A", key.signature(bundle), bundle},
      {"key not Base64", "!" + pub.substr(1), key.signature(bundle), bundle},
      {"key file of one line", b64(key.public_file().substr(key.public_file().find('\n') + 1)),
       key.signature(bundle), bundle},
      {"empty key", "", key.signature(bundle), bundle},
      {"empty signature", pub, "", bundle},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(verify(c.pub, c.sig, c.bytes));
  }
}

TEST_F(Minisign, TheBuiltInKeyIsAMinisignKey) {
  // This local key hides the fixture's. The configured text goes through the program's own decoder
  // and must give the 32 bytes of an Ed25519 key.
  auto key = updates::minisign::decode_public_key(config::updater().pubkey);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(key->key.size(), 32u);
  EXPECT_EQ(config::updater().pubkey.size(), 152u);
}

// The publisher's tool itself: a key pair and both signature forms made with
// the minisign command, checked by the program.
TEST_F(Minisign, SignaturesOfTheMinisignTool) {
  if (std::system("minisign -v >/dev/null 2>&1") != 0) GTEST_SKIP() << "no minisign command";
  testing_support::TempDir dir;
  const fs::path pub = dir / "key.pub";
  const fs::path sec = dir / "key.sec";
  const fs::path file = dir / "Quillory-1.2.3-linux-x86_64.gz";
  testing_support::write_file(file, bundle);
  auto run = [](const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); };
  // With -W the secret key has no password, so neither this command nor the signing below stops to
  // ask for one.
  ASSERT_EQ(run("minisign -G -W -p " + pub.string() + " -s " + sec.string()), 0);
  const std::string written = testing_support::read_file(pub);
  // The key line: "Ed", the key id and the key, 42 bytes in Base64. The
  // comment line above it is left out: the tool writes the key id there
  // without leading zeros, so its length varies from key to key.
  const size_t line = written.find('\n') + 1;
  // The 42 bytes are 2 + 8 + 32, which makes 14 groups of three and so 56 characters without
  // padding.
  EXPECT_EQ(written.find('\n', line) - line, 56u);
  const std::string pubkey = b64(written);

  // Without a flag the tool signs the hash of the file, with -l the file itself. Both passes write
  // to the same signature path.
  for (const char* flag : {"", "-l"}) {
    SCOPED_TRACE(*flag ? "legacy" : "prehashed");
    const fs::path sig = dir / "bundle.minisig";
    ASSERT_EQ(run(std::string("minisign -S ") + flag + " -s " + sec.string() + " -m " +
                  file.string() + " -x " + sig.string() + " -t 'quillory 1.2.3'"),
              0);
    const std::string text = testing_support::read_file(sig);
    // The second character joins the low two bits of "E", 01, to the high four of the next letter:
    // 0110 for "d" gives 22, "W", and 0100 for "D" gives 20, "U".
    EXPECT_EQ(text.substr(text.find('\n') + 1, 2), *flag ? "RW" : "RU");  // "Ed" / "ED"
    EXPECT_TRUE(verify(pubkey, b64(text), bundle));
    // The signature must fail for one byte more, and below for the fixture's key, which did not
    // make it.
    EXPECT_FALSE(verify(pubkey, b64(text), bundle + "x"));
    EXPECT_FALSE(verify(key.public_base64(), b64(text), bundle));
  }
}

}  // namespace

// account.json, the records of the service's answers, and the writers of
// the file: save, forget, rejected, sign-out.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "account/account.h"
#include "fakes/maker.h"
#include "support/net_client.h"
#include "support/temp_dir.h"

namespace {

using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// Several file texts below spell this address out; changed here alone, they would read as files of
// another site.
constexpr std::string_view kSite = "https://quillory.example";

using testing_support::test_client;

// Each test gets a fresh folder with no account file in it. `dir` must stay declared before
// `account`, whose path is built from it.
struct AccountFile : testing::Test {
  TempDir dir;
  account::Account account{dir / "account.json", std::string(kSite), test_client()};

  // Writes past Account::save, so a test can store content that save would never produce.
  void put(std::string_view content) { write_file(dir / "account.json", content); }
};

// Both arguments are raw JSON, quotes included, so a caller can pass null or a bare 7 as easily as
// a text.
std::string saved_json(std::string_view battletag = "\"Ada#1234\"",
                       std::string_view site = "\"https://quillory.example\"") {
  return "{\"token\": \"tok\", \"email\": \"ada@example.com\", \"battletag\": " +
         std::string(battletag) + ", \"savedAt\": 1700000000, \"site\": " + std::string(site) + "}";
}

// Compares the file byte for byte: key order, two-space indent and no newline at the end. The
// second case overwrites the first one's file, so replacing a file is covered as well as creating
// it.
TEST_F(AccountFile, WrittenExactlyAndPrivately) {
  // The second case takes the edges: punctuation a token may hold, a quote in the email that must
  // be escaped, no battletag, which is written as null, and a zero save time.
  const account::Saved cases[] = {
      {.token = "tok",
       .email = "ada@example.com",
       .battletag = "Ada#1234",
       .saved_at = 1700000000,
       .site = std::string(kSite)},
      {.token = "t-k._~+/==",
       .email = "b\"o@example.com",
       .battletag = std::nullopt,
       .saved_at = 0,
       .site = std::string(kSite)},
  };
  const std::string expected[] = {
      "{\n  \"token\": \"tok\",\n  \"email\": \"ada@example.com\",\n  \"battletag\": "
      "\"Ada#1234\",\n  \"savedAt\": 1700000000,\n  \"site\": \"https://quillory.example\"\n}",
      "{\n  \"token\": \"t-k._~+/==\",\n  \"email\": \"b\\\"o@example.com\",\n  \"battletag\": "
      "null,\n"
      "  \"savedAt\": 0,\n  \"site\": \"https://quillory.example\"\n}",
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(account.save(cases[i]));
    EXPECT_EQ(read_file(dir / "account.json"), expected[i]);
    struct stat st {};
    ASSERT_EQ(::stat((dir / "account.json").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries; what remains must be read and
    // write for the owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Reading back gives an equal record, so the escaped quote and the null battletag survive the
    // round trip.
    EXPECT_EQ(account.load(), cases[i]);
  }
}

TEST_F(AccountFile, SaveFailureKeepsTheOldFile) {
  // A regular file stands where the path needs a folder, so the save fails whatever rights the
  // test runs with.
  write_file(dir / "blocker", "a file where a folder should be");
  account::Account blocked(dir / "blocker" / "account.json", std::string(kSite), test_client());
  // Capturing has to begin before the save, as it catches only what is written to stderr
  // afterwards.
  testing::internal::CaptureStderr();
  auto r = blocked.save({.token = "t", .email = "e", .site = std::string(kSite)});
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_FALSE(r);
  // The caller gets one fixed message; the cause goes to stderr behind the prefix checked below.
  EXPECT_EQ(r.error(), account::COULDNT_SAVE);
  EXPECT_TRUE(log.starts_with("account save: ")) << log;
}

// Each row is stored as the whole file and read through status(). A file that does not count gives
// the plain signed-out status, with no log line and no change to the file.
TEST_F(AccountFile, WhatReadsAsSignedIn) {
  struct Case {
    std::string name;
    std::string content;
    account::AccountStatus status;
  };
  const account::AccountStatus ada{
      .signed_in = true, .email = "ada@example.com", .battletag = "Ada#1234"};
  const account::AccountStatus no_tag{
      .signed_in = true, .email = "ada@example.com", .battletag = std::nullopt};
  // The default status is signed out, with no email or battletag, so a refused file must not leak
  // the fields it did hold.
  const account::AccountStatus out{};
  // Battletag may be null or absent, but a wrong type in it refuses the whole file. The site is
  // compared as exact text, so one trailing slash makes it another site. savedAt must be a whole
  // number from 0 up: 1.0 and -1 are both refused. In the row over 64 KiB the padding alone is
  // FILE_CAP characters, so the file exceeds the cap although its JSON is otherwise valid.
  const Case cases[] = {
      {"whole", saved_json(), ada},
      {"battletag null", saved_json("null"), no_tag},
      {"battletag absent",
       R"({"token":"tok","email":"ada@example.com","savedAt":1,"site":"https://quillory.example"})",
       no_tag},
      {"unknown keys skipped",
       R"({"extra":[1,{}],"token":"tok","email":"ada@example.com","battletag":"Ada#1234",)"
       R"("savedAt":1,"site":"https://quillory.example"})",
       ada},
      {"white space around", "\n " + saved_json() + "\n\n", ada},
      // Signed out, silently:
      {"another site", saved_json("null", "\"https://staging.example\""), out},
      {"site with a slash", saved_json("null", "\"https://quillory.example/\""), out},
      {"site absent", R"({"token":"tok","email":"ada@example.com","battletag":null,"savedAt":1})",
       out},
      {"empty token",
       R"({"token":"","email":"ada@example.com","savedAt":1,"site":"https://quillory.example"})",
       out},
      {"empty email", R"({"token":"tok","email":"","savedAt":1,"site":"https://quillory.example"})",
       out},
      {"token missing",
       R"({"email":"ada@example.com","savedAt":1,"site":"https://quillory.example"})", out},
      {"savedAt missing",
       R"({"token":"tok","email":"ada@example.com","site":"https://quillory.example"})", out},
      {"duplicate key",
       R"({"token":"tok","token":"tok2","email":"ada@example.com","savedAt":1,)"
       R"("site":"https://quillory.example"})",
       out},
      {"token a number",
       R"({"token":1,"email":"ada@example.com","savedAt":1,"site":"https://quillory.example"})",
       out},
      {"battletag a number", saved_json("7"), out},
      {"savedAt a text",
       R"({"token":"tok","email":"ada@example.com","savedAt":"1","site":"https://quillory.example"})",
       out},
      {"savedAt negative",
       R"({"token":"tok","email":"ada@example.com","savedAt":-1,"site":"https://quillory.example"})",
       out},
      {"savedAt a float",
       R"({"token":"tok","email":"ada@example.com","savedAt":1.0,"site":"https://quillory.example"})",
       out},
      {"site a number", R"({"token":"tok","email":"ada@example.com","savedAt":1,"site":1})", out},
      {"trailing text", saved_json() + " x", out},
      {"two objects", saved_json() + saved_json(), out},
      {"an array", "[" + saved_json() + "]", out},
      // Not the program's own writing: a token read with its bad bytes
      // replaced would be sent, and saved back, as another token.
      {"token not UTF-8",
       "{\"token\":\"t\xffk\",\"email\":\"ada@example.com\",\"savedAt\":1,"
       "\"site\":\"https://quillory.example\"}",
       out},
      {"not JSON", "token=tok", out},
      {"empty", "", out},
      {"over 64 KiB",
       R"({"pad":")" + std::string(account::FILE_CAP, 'p') +
           R"(","token":"tok","email":"ada@example.com","savedAt":1,)"
           R"("site":"https://quillory.example"})",
       out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    put(c.content);
    testing::internal::CaptureStderr();
    EXPECT_EQ(account.status(), c.status);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // nothing logged
    EXPECT_EQ(read_file(dir / "account.json"), c.content);  // nothing touched
  }
  // With no file, and then with a folder of that name, the answer is still signed out rather than
  // an error. The file has to go first, or the folder could not be created.
  std::filesystem::remove(dir / "account.json");
  EXPECT_EQ(account.status(), out);
  std::filesystem::create_directory(dir / "account.json");
  EXPECT_EQ(account.status(), out);
}

// A JSON escape makes any character out of plain ASCII bytes: the token is
// held to what it decodes to. Such a file reads as signed out, its token is
// never sent, not even by the account check, and the file stays as it is.
TEST(AccountToken, HeldToWhatItDecodesTo) {
  fakes::FakeMaker maker;
  TempDir dir;
  account::Account account(dir / "account.json", maker.url(), test_client());
  // The token is pasted in unescaped, so its backslashes reach the file and are decoded by the
  // JSON reader. The site is the fake service's own address, which leaves the token as the sole
  // reason to refuse the file.
  auto file = [&](std::string_view token) {
    return R"({"token":")" + std::string(token) +
           R"(","email":"ada@example.com","battletag":"Ada#1234","savedAt":1,"site":")" +
           maker.url() + R"("})";
  };
  // The control: the same file with letters, digits and the permitted punctuation is accepted, so
  // the refusals below come from the token alone.
  write_file(dir / "account.json", file("aZ09-._~+/=="));
  EXPECT_TRUE(account.status().signed_in);

  // Raw strings keep the escapes as ASCII. They decode to lone surrogates, a NUL, a line break
  // that would start a new header, an equals sign before the end, a space and a letter outside
  // ASCII.
  for (std::string_view token :
       {R"(t\udfffk)", R"(t\ud800k)", R"(t\u0000k)", R"(t\r\nX-Injected: yes)", R"(t=k)", R"(t k)",
        R"(\u0074ok\u00e9)"}) {
    SCOPED_TRACE(token);
    write_file(dir / "account.json", file(token));
    EXPECT_EQ(account.load(), std::nullopt);
    EXPECT_FALSE(account.status().signed_in);
    EXPECT_FALSE(account.check());
    // "t" is what a comparison stopping at the NUL would see of the third token; it must not match
    // and delete the file.
    EXPECT_FALSE(account.rejected("t"));
    EXPECT_EQ(read_file(dir / "account.json"), file(token));
  }
  // Covers the whole test: neither reading the status nor the account checks on refused tokens
  // sent a request.
  EXPECT_TRUE(maker.server().log().empty());
}

TEST_F(AccountFile, StatusJson) {
  // Signed out, the keys are still there with null values, so a reader of the JSON finds the same
  // three members in both states.
  EXPECT_EQ(account::to_json(account::AccountStatus{}),
            R"({"signedIn":false,"email":null,"battletag":null})");
  EXPECT_EQ(account::to_json({.signed_in = true, .email = "a@b", .battletag = "A#1"}),
            R"({"signedIn":true,"email":"a@b","battletag":"A#1"})");
}

// The result tells whether this call removed the sign-in: true needs a stored file that holds the
// same token for the same site.
TEST_F(AccountFile, RejectedForgetsOnlyItsOwnToken) {
  put(saved_json());
  EXPECT_FALSE(account.rejected("other"));
  EXPECT_TRUE(account.status().signed_in);
  EXPECT_TRUE(account.rejected("tok"));
  EXPECT_FALSE(std::filesystem::exists(dir / "account.json"));
  // The file is already gone, so a second refusal of the same token reports false.
  EXPECT_FALSE(account.rejected("tok"));

  // A file for another site is not this account's sign-in.
  put(saved_json("null", "\"https://staging.example\""));
  // The token matches here and only the site differs, which is enough to keep the file.
  EXPECT_FALSE(account.rejected("tok"));
  EXPECT_TRUE(std::filesystem::exists(dir / "account.json"));
}

// The first call runs in a fresh folder, where having nothing to delete must not raise an error;
// the second has a file to remove.
TEST_F(AccountFile, ForgetIgnoresAMissingFile) {
  account.forget();
  put(saved_json());
  account.forget();
  EXPECT_FALSE(std::filesystem::exists(dir / "account.json"));
}

// A nullopt in `info` means the body is refused. Unknown members are skipped, while a repeated
// key, a wrong type, trailing text or a body that is not an object refuses the answer. An empty
// email passes here, although the same email in account.json reads as signed out.
TEST(AccountInfo, Readers) {
  using account::AccountInfo;
  struct Case {
    std::string body;
    std::optional<AccountInfo> info;
  };
  const Case cases[] = {
      {R"({"email":"a@b"})", AccountInfo{"a@b", std::nullopt}},
      {R"({"email":"a@b","battletag":"A#1"})", AccountInfo{"a@b", "A#1"}},
      {R"({"email":"a@b","battletag":null,"plan":{"x":1}})", AccountInfo{"a@b", std::nullopt}},
      {R"( {"email":""} )", AccountInfo{"", std::nullopt}},
      {R"({"battletag":"A#1"})", std::nullopt},
      {R"({"email":7})", std::nullopt},
      {R"({"email":"a@b","battletag":7})", std::nullopt},
      {R"({"email":"a@b","email":"c@d"})", std::nullopt},
      {R"({"email":"a@b"} x)", std::nullopt},
      {R"(["a@b"])", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = account::read_account_info(std::string_view(c.body));
    // The result is reduced to an optional, so the test fixes which bodies are refused but not the
    // wording of the error.
    EXPECT_EQ(r ? std::optional(*r) : std::nullopt, c.info);
  }
}

TEST(Issued, ReaderAndErrorCode) {
  // The extra member "more" is skipped, and the nested account may lack a battletag.
  auto ok = account::read_issued(R"({"token":"t","account":{"email":"a@b"},"more":1})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->token, "t");
  EXPECT_EQ(ok->account.email, "a@b");
  // Both parts are required: a text token and an account object with an email. A repeated token is
  // refused rather than settled by taking the first or the last.
  for (const char* bad : {R"({"token":"t"})", R"({"account":{"email":"a@b"}})",
                          R"({"token":1,"account":{"email":"a@b"}})",
                          R"({"token":"t","account":{}})", R"({"token":"t","account":"a@b"})",
                          R"({"token":"t","token":"u","account":{"email":"a@b"}})", "{"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(account::read_issued(bad));
  }
  // The token as it decodes: only what a bearer token may hold.
  for (const char* token :
       {R"(t\udfffk)", R"(t\ud800k)", R"(t\u0000k)", R"(t\r\nX-Injected: yes)"}) {
    SCOPED_TRACE(token);
    EXPECT_FALSE(account::read_issued(R"({"token":")" + std::string(token) +
                                      R"(","account":{"email":"a@b"}})"));
  }

  // The code is read from a text at error.code and nowhere else. A number there, a text in place
  // of the error object, a code at the top level, an HTML page and an empty body each give an
  // empty string, so callers need no separate failure path.
  EXPECT_EQ(account::error_code(R"({"error":{"code":"invalid_code"}})"), "invalid_code");
  EXPECT_EQ(account::error_code(R"({"error":{"code":7}})"), "");
  EXPECT_EQ(account::error_code(R"({"error":"invalid_code"})"), "");
  EXPECT_EQ(account::error_code(R"({"code":"invalid_code"})"), "");
  EXPECT_EQ(account::error_code("<html>oops</html>"), "");
  EXPECT_EQ(account::error_code(""), "");
}

// The sign-out's revocation: what the service answers decides only what is
// logged; the file goes either way.
TEST(Revoke, AnswersAndLogLines) {
  struct Case {
    fakes::FakeMaker::Signout answer;
    std::string log;
  };
  // A 401 is as quiet as a success; the 500 leaves one line with its status.
  const Case cases[] = {
      {fakes::FakeMaker::Signout::Ok, ""},
      {fakes::FakeMaker::Signout::Unauthorized, ""},
      {fakes::FakeMaker::Signout::ServerError, "account sign-out: 500 Internal Server Error\n"},
  };
  for (const auto& c : cases) {
    fakes::FakeMaker maker;
    maker.signout(c.answer);
    TempDir dir;
    account::Account account(dir / "account.json", maker.url(), test_client());
    // The saved site must equal the account's own address, or the file would read as signed out
    // and there would be no token to revoke.
    ASSERT_TRUE(account.save({.token = "tok", .email = "e@x", .site = maker.url()}));
    // Begins after the save, so the captured text belongs to the sign-out alone.
    testing::internal::CaptureStderr();
    account.sign_out();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log);
    // The token reaches the service exactly once in each case, so a server error brings no second
    // attempt.
    EXPECT_EQ(maker.revoked(), std::vector<std::string>{"tok"});
    EXPECT_FALSE(std::filesystem::exists(dir / "account.json"));
    // The save and the sign-out together leave the generation at 1.
    EXPECT_EQ(account.generation(), 1u);
    // at(0) throws when no request was logged, which fails the test instead of reading past the
    // end.
    const auto sent = maker.server().log_of("/api/app/signout").at(0);
    EXPECT_EQ(sent.header("X-Quillory-Version"), std::nullopt);
    EXPECT_EQ(sent.body, "");
  }

  // Nothing listening: logged, and the file still goes.
  int port = 0;
  {
    // The server takes a free port and gives it up at the end of this block, leaving a port number
    // where a connection should find no listener.
    fakes::Server gone;
    port = gone.port();
  }
  TempDir dir;
  // Used both as the account's address and as the saved site, so the file counts as signed in and
  // the sign-out does try to connect.
  const std::string site = "http://127.0.0.1:" + std::to_string(port);
  account::Account account(dir / "account.json", site, test_client());
  ASSERT_TRUE(account.save({.token = "tok", .email = "e@x", .site = site}));
  testing::internal::CaptureStderr();
  account.sign_out();
  const std::string log = testing::internal::GetCapturedStderr();
  // Only the prefix is compared, since the rest of the line depends on how the connection failed.
  EXPECT_TRUE(log.starts_with("account sign-out: ")) << log;
  // The token must not show up in the log, even when the request carrying it fails.
  EXPECT_EQ(log.find("tok"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "account.json"));
}

}  // namespace

// Reading a callback request: the head, its target, the query, and outside
// text made fit for a log line. Any bytes are input here.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "handoff/handoff.h"

namespace {

using namespace std::string_literals;

// Only the four bytes CR LF CR LF in a row end a head. The CR LF closing a header line is not
// enough, and two bare line feeds do not count.
TEST(Head, CompleteAtTheBlankLine) {
  EXPECT_FALSE(handoff::head_complete(""));
  EXPECT_FALSE(handoff::head_complete("\r\n\r"));
  EXPECT_TRUE(handoff::head_complete("\r\n\r\n"));
  EXPECT_FALSE(handoff::head_complete("GET / HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_TRUE(handoff::head_complete("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  EXPECT_FALSE(handoff::head_complete("GET / HTTP/1.1\n\n"));
}

TEST(Head, TargetIsTheSecondWordOfTheFirstLine) {
  struct Case {
    std::string head;
    std::optional<std::string> target;
  };
  // Words are split at white space, but only within the first line: "GET\r\n/next-line" has one
  // word there and "\nGET /x" has none, so neither has a target. The s suffix carries a literal
  // past its NUL.
  const Case cases[] = {
      {"GET /auth/callback?a=1 HTTP/1.1\r\nHost: x\r\n\r\n", "/auth/callback?a=1"},
      {"BREW /auth/callback HTTP/1.1\r\n\r\n", "/auth/callback"},  // method not looked at
      {"GET   \t/spaced  HTTP/1.1\r\n", "/spaced"},
      {"GET\xc2\xa0/nbsp HTTP/1.1", "/nbsp"},  // Unicode white space separates too
      {"GET /only", "/only"},                  // no version, no line end
      {"GET /bad\xff HTTP/1.1\r\n", "/bad\xef\xbf\xbd"},
      {"GET /nul\0byte HTTP/1.1\r\n"s, "/nul\0byte"s},
      {"GET\r\n/next-line HTTP/1.1\r\n", std::nullopt},
      {"GET", std::nullopt},
      {"", std::nullopt},
      {"\r\n\r\n", std::nullopt},
      {"\nGET /x HTTP/1.1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    EXPECT_EQ(handoff::request_target(c.head), c.target);
  }
}

// The match is on exact leading bytes, so case counts and a doubled slash fails, while a longer
// path such as /auth/callbackish passes.
TEST(Head, CallbackIsAPrefix) {
  EXPECT_TRUE(handoff::is_callback("/auth/callback"));
  EXPECT_TRUE(handoff::is_callback("/auth/callback?code=x"));
  EXPECT_TRUE(handoff::is_callback("/auth/callbackish?code=x"));
  EXPECT_FALSE(handoff::is_callback("/auth/call"));
  EXPECT_FALSE(handoff::is_callback("/AUTH/callback"));
  EXPECT_FALSE(handoff::is_callback("//auth/callback"));
  EXPECT_FALSE(handoff::is_callback("/favicon.ico"));
}

TEST(Query, FormDecoding) {
  struct Case {
    std::string target;
    handoff::Query query;
  };
  // A + becomes a space but %2B stays a plus, so decoded bytes must not be decoded again. Broken
  // escapes stay as text, a later name replaces an earlier one, empty pieces between & are
  // skipped, only the first = splits, and # ends the query.
  const Case cases[] = {
      {"/auth/callback", {}},
      {"/auth/callback?", {}},
      {"/auth/callback?code=abc&state=xyz", {{"code", "abc"}, {"state", "xyz"}}},
      {"/auth/callback?state=first&state=second", {{"state", "second"}}},
      {"/auth/callback?v=%2B", {{"v", "+"}}},
      {"/auth/callback?v=a+b", {{"v", "a b"}}},
      {"/auth/callback?v=%zz%2", {{"v", "%zz%2"}}},
      {"/auth/callback?v=%41%62", {{"v", "Ab"}}},
      {"/auth/callback?v=%ff", {{"v", "\xef\xbf\xbd"}}},
      {"/auth/callback?v=%00", {{"v", "\0"s}}},
      {"/auth/callback?&&flag&=x&", {{"flag", ""}, {"", "x"}}},
      {"/auth/callback?a=b=c", {{"a", "b=c"}}},
      {"/auth/callback?e=%E2%9C%93#frag", {{"e", "\xe2\x9c\x93"}}},
      {"/auth/callbackXYZ?code=1", {{"code", "1"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto q = handoff::callback_query(c.target);
    // This check is fatal because *q below needs a value.
    ASSERT_TRUE(q) << q.error().text;
    EXPECT_EQ(*q, c.query);
  }
}

// Bytes a browser would have percent-encoded arrive as the bytes they are;
// they never make the address unreadable and so never end the wait.
TEST(Query, RawBytesInTheTarget) {
  struct Case {
    std::string target;
    handoff::Query query;
  };
  // Without the s suffix the literal would end at its NUL and the case would test only x=a.
  const Case cases[] = {
      {"/auth/callback?x=\x01&y=2", {{"x", "\x01"}, {"y", "2"}}},
      {"/auth/callback?x=a\0b"s, {{"x", "a\0b"s}}},
      {"/auth/callback?x=caf\xc3\xa9", {{"x", "caf\xc3\xa9"}}},
      {"/auth/callback?x={}|^`\\[]\"<>", {{"x", "{}|^`\\[]\"<>"}}},
      {"/auth/callback?x=%", {{"x", "%"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto q = handoff::callback_query(c.target);
    ASSERT_TRUE(q) << q.error().text;
    EXPECT_EQ(*q, c.query);
  }
}

TEST(Loggable, EscapedAndCut) {
  EXPECT_EQ(handoff::loggable("access_denied"), "access_denied");
  EXPECT_EQ(handoff::loggable("a\nb\r\tc"), "a\\x0ab\\x0d\\x09c");
  EXPECT_EQ(handoff::loggable("\x1b[31mred"), "\\x1b[31mred");
  // The backslash is doubled so that an escape written by loggable cannot be confused with the
  // same characters in the input.
  EXPECT_EQ(handoff::loggable("back\\slash"), "back\\\\slash");
  EXPECT_EQ(handoff::loggable("del\x7f"), "del\\x7f");
  // U+0085 arrives as the two bytes c2 85 and is escaped by its code point, not byte by byte.
  EXPECT_EQ(handoff::loggable("c1\xc2\x85"), "c1\\x85");
  EXPECT_EQ(handoff::loggable("bad\xff"), "bad\xef\xbf\xbd");
  EXPECT_EQ(handoff::loggable("caf\xc3\xa9"), "caf\xc3\xa9");

  EXPECT_EQ(handoff::loggable(std::string(500, 'x')), std::string(200, 'x'));
  // Never half a character or half an escape.
  EXPECT_EQ(handoff::loggable(std::string(199, 'x') + "\xc3\xa9"), std::string(199, 'x'));
  // The escape \x0a takes four bytes, and 197 + 4 = 201 is over the 200 allowed, so it is left out
  // whole. The case above fails at 199 + 2.
  EXPECT_EQ(handoff::loggable(std::string(197, 'x') + "\n"), std::string(197, 'x'));
  // Both inputs grow, to four bytes for each line feed and three for each 0xff, so the limit has
  // to hold for the output.
  for (const std::string& junk : {std::string(1000, '\n'), std::string(1000, '\xff')}) {
    EXPECT_LE(handoff::loggable(junk).size(), handoff::LOG_TEXT_BYTES);
  }
}

// The challenge is the SHA-256 of the verifier's text in unpadded base64url.
TEST(Tokens, ChallengeOfTheRfc7636Example) {
  EXPECT_EQ(handoff::challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Tokens, RandomTokensAreUnpaddedBase64Url) {
  auto url_safe = [](const std::string& s) {
    return s.find_first_not_of(
               "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
           std::string::npos;
  };
  auto state = handoff::random_token(32);
  auto verifier = handoff::random_token(64);
  ASSERT_TRUE(state && verifier);
  // Each character carries 6 bits: 32 bytes are 256 bits and need 43 characters, 64 bytes are 512
  // bits and need 86.
  EXPECT_EQ(state->size(), 43u);
  EXPECT_EQ(verifier->size(), 86u);
  EXPECT_TRUE(url_safe(*state));
  EXPECT_TRUE(url_safe(*verifier));
  EXPECT_EQ(handoff::challenge(*verifier).size(), 43u);
  EXPECT_NE(*handoff::random_token(32), *state);
}

TEST(Page, WholeDocumentWithTitleAndMessage) {
  const std::string page = handoff::page("You're signed in", "Go back.");
  // The title is used twice, in the head and as the heading, and its apostrophe goes out
  // unescaped.
  EXPECT_TRUE(
      page.starts_with("<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\">"
                       "<title>You're signed in</title>"));
  EXPECT_NE(page.find("<main><h1>You're signed in</h1><p>Go back.</p></main>"), std::string::npos);
  EXPECT_NE(page.find("content=\"width=device-width,initial-scale=1\""), std::string::npos);
  EXPECT_NE(page.find("background:#13110e"), std::string::npos);
  EXPECT_TRUE(page.ends_with("</html>"));
}

}  // namespace

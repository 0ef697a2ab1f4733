#include "text/text.h"

#include <gtest/gtest.h>

#include "support/xorshift.h"

struct Case {
  std::string_view in;
  std::string_view out;
};

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  const Case cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \r\n", "x"},
      {"\u00A0\u2003x\u3000", "x"},  // no-break space, em space, ideographic space
      {"\u200Bx", "\u200Bx"},        // zero-width space is not White_Space
      {"   ", ""},
      {"", ""},
      {"\x85x\x85", "\x85x\x85"},  // a lone continuation byte is not a character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(text::trim(c.in), c.out);
  }
}

TEST(Text, CategoriesFollowUnicode) {
  EXPECT_TRUE(text::is_alphabetic(U'Æ'));
  EXPECT_TRUE(text::is_alphabetic(U'ж'));
  EXPECT_TRUE(text::is_alphabetic(U'\u2160'));  // Roman numeral one: alphabetic and Nl
  EXPECT_FALSE(text::is_alphabetic(U'7'));
  EXPECT_TRUE(text::is_number(U'7'));
  EXPECT_TRUE(text::is_number(U'\u0663'));  // Arabic-Indic three
  EXPECT_TRUE(text::is_number(U'\u00BD'));  // vulgar fraction one half (No)
  EXPECT_FALSE(text::is_number(U'\''));
  EXPECT_FALSE(text::is_alphabetic(U'\U0001F600'));
}

TEST(Text, LowerCasingIsFullUnicode) {
  const Case cases[] = {
      {"ÄÖÜ Straße", "äöü straße"},
      {"İ", "i\u0307"},  // one character becomes two
      {"ΣΑΣ", "σας"},    // final sigma
      {"MiXeD 123", "mixed 123"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(text::to_lower(c.in), c.out);
  }
}

TEST(Text, UpperCasingIsFullUnicode) {
  const Case cases[] = {
      {"straße", "STRASSE"},  // one character becomes two
      {"ǆemal", "ǄEMAL"},     // upper case, not title case
      {"ﬁ", "FI"},
      {"ŉ", "\u02BCN"},
      {"éa-ß", "ÉA-SS"},
      {"MiXeD 123", "MIXED 123"},
      {"\xFF"
       "a",
       "\uFFFDA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(text::to_upper(c.in), c.out);
  }
}

TEST(Text, LossyDecodingReplacesMaximalSubparts) {
  const Case cases[] = {
      {"plain", "plain"},
      {"\xC3\x28", "\uFFFD("},
      {"a\xF0\x9F\x98", "a\uFFFD"},            // truncated 4-byte sequence: one U+FFFD
      {"\xE0\x80\x80", "\uFFFD\uFFFD\uFFFD"},  // overlong: each byte on its own
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xFF\xFE", "\uFFFD\uFFFD"},
      {std::string_view("a\0b", 3), std::string_view("a\0b", 3)},  // NUL is a character
      {"\xF0\x9F\x98\x80", "\U0001F600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    EXPECT_EQ(text::decode_lossy(c.in), c.out);
    EXPECT_EQ(text::is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Text, TruncationNeverSplitsACharacter) {
  EXPECT_EQ(text::truncate_chars("héllo", 2), "hé");
  EXPECT_EQ(text::truncate_chars("\U0001F600\U0001F600", 1), "\U0001F600");
  EXPECT_EQ(text::truncate_chars("abc", 10), "abc");
  EXPECT_EQ(text::truncate_chars("abc", 0), "");
  EXPECT_EQ(text::char_count("héllo\U0001F600"), 6u);
}

// The ASCII helpers read formats that are ASCII by definition: bytes of
// other characters are never digits or letters and are kept as they are.
TEST(Text, AsciiHelpersLeaveOtherCharactersAlone) {
  EXPECT_EQ(text::ascii_lower("SCREEN.PNG"), "screen.png");
  EXPECT_EQ(text::ascii_lower("ÄB.Jpeg"), "Äb.jpeg");
  EXPECT_TRUE(text::ascii_iequals("Infinity", "INFINITY"));
  EXPECT_FALSE(text::ascii_iequals("Ä", "ä"));
  EXPECT_FALSE(text::ascii_iequals("inf", "infinity"));
  for (char c : std::string_view("\xD9\xA3\xEF\xBC\x91/:")) {  // Arabic-Indic 3, full-width 1
    SCOPED_TRACE(static_cast<int>(c));
    EXPECT_FALSE(text::is_ascii_digit(c));
    EXPECT_FALSE(text::is_ascii_letter(c));
  }

  const Case digits[] = {{"12a3", "12"}, {"a12", ""}, {"", ""}, {"0042", "0042"}, {"\xD9\xA3", ""}};
  for (const auto& c : digits) {
    SCOPED_TRACE(c.in);
    std::string out = "v";
    text::leading_digits(out, c.in);
    EXPECT_EQ(out, "v" + std::string(c.out));
  }
}

TEST(Text, QuotedTextsEscapeWhatCouldBreakTheLine) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", R"("")"},
      {"1.2.0", R"("1.2.0")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"C:\\x", R"("C:\\x")"},
      {"a\nb\r\tc", R"("a\nb\r\tc")"},
      {std::string_view("nul\0!", 5), R"("nul\0!")"},
      {"\x1b[0m\x7f", R"("\u{1b}[0m\u{7f}")"},
      {"\xc2\x85", R"("\u{85}")"},              // a C1 control
      {"Überall ✓", "\"Überall ✓\""},           // other characters as they are
      {"bad\xff\xc3", R"("bad\x{ff}\x{c3}")"},  // not UTF-8
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(out);
    EXPECT_EQ(text::quoted(in), out);
  }
  const std::vector<std::string> two{"A", "B\""};
  EXPECT_EQ(text::quoted_list(two), R"(["A", "B\""])");
  EXPECT_EQ(text::quoted_list({}), "[]");
}

// The validator skips ASCII a word at a time and checks the rest by lead
// byte; the decoder is the reference. Random texts of mostly non-ASCII
// bytes put every kind of sequence at every offset of a word.
TEST(Text, ValidatorAgreesWithTheDecoder) {
  testing_support::Xorshift next{0x9E3779B97F4A7C15ull};
  const unsigned char kBytes[] = {'a',  0x00, 0x7F, 0x80, 0xBF, 0xC0, 0xC1, 0xC2, 0xD0, 0xDF,
                                  0xE0, 0xE1, 0xEC, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF3, 0xF4,
                                  0xF5, 0xFF, 0x9F, 0xA0, 0x8F, 0x90, 0xB0, 0x81};
  size_t valid = 0;
  for (int round = 0; round < 20000; ++round) {
    std::string s;
    const size_t length = next() % 24;
    for (size_t i = 0; i < length; ++i) {
      const uint64_t r = next();
      // Whole valid characters half of the time, so that long valid texts
      // with something wrong near their end come up too.
      if (r % 4 == 0) {
        s += "\xD0\xB6";
      } else if (r % 4 == 1) {
        s += "\xF0\x9F\x98\x80";
      } else {
        s += static_cast<char>(kBytes[(r >> 8) % sizeof kBytes]);
      }
    }
    SCOPED_TRACE(testing::PrintToString(s));
    const bool expected = text::decode_lossy(s) == s;
    ASSERT_EQ(text::is_valid_utf8(s), expected);
    valid += expected ? 1 : 0;
  }
  EXPECT_GT(valid, 1000u);
}

// Runs of ASCII go sixteen bytes at a time and runs of two-byte characters
// four characters at a time: a flaw at every place of such a run, after an
// ASCII lead of every length around those widths, is found as the decoder
// finds it.
TEST(Text, ValidatorFindsAFlawAnywhereInWideRuns) {
  const std::vector<std::string> kFlaws = {"\xC0\x80",
                                           "\xC1\xBF",
                                           "\xD0"
                                           "a",
                                           "\xD0\xC0",
                                           "\xD0",
                                           "\xE0\xA0\x80",
                                           "\xDF\xBF",
                                           "\x80",
                                           "a",
                                           "\xC2\x80"};
  for (size_t lead = 0; lead <= 33; ++lead) {
    for (size_t at = 0; at <= 12; ++at) {
      for (const std::string& flaw : kFlaws) {
        std::string s(lead, 'x');
        for (size_t i = 0; i < at; ++i) s += "\xD0\xB6";
        s += flaw;
        for (size_t i = 0; i < 5; ++i) s += "\xD1\x8F";
        for (const std::string& text : {s, s.substr(0, s.size() - 1)}) {
          SCOPED_TRACE(testing::PrintToString(text));
          ASSERT_EQ(text::is_valid_utf8(text), text::decode_lossy(text) == text);
        }
      }
    }
  }
}

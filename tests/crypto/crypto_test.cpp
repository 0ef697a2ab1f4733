#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(crypto::sha256_hex(""),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(crypto::sha256_hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
  std::string whole;
  for (int i = 0; i < 100'000; ++i) whole.push_back(static_cast<char>(i * 7));
  crypto::Sha256 h;
  for (size_t at = 0; at < whole.size(); at += 4093) h.update(whole.substr(at, 4093));
  EXPECT_EQ(crypto::hex(crypto::as_text(h.finish())), crypto::sha256_hex(whole));
  // It starts again empty.
  EXPECT_EQ(crypto::hex(crypto::as_text(h.update("a").update("bc").finish())),
            crypto::sha256_hex("abc"));
  EXPECT_EQ(crypto::hex(crypto::as_text(crypto::Sha256().finish())), crypto::sha256_hex(""));
}

TEST(Base64, RfcVectorsBothWays) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(crypto::base64(bytes), text);
    auto back = crypto::base64_decode(text);
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64, BinaryRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t n = 0; n <= all.size(); n += 37) {
    auto back = crypto::base64_decode(crypto::base64(all.substr(0, n)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all.substr(0, n));
  }
}

TEST(Base64, StrictDecodeRefuses) {
  const char* cases[] = {
      "Zg=",       // length not a multiple of four
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set, one pad
      "Zm9v\n",    // white space
      " Zm9v",     // white space
      "Zm=v",      // padding in the middle
      "Zg==Zg==",  // padding before the end
      "Z===",      // too much padding
      "====",      // padding only
      "Zm9-",      // the URL-safe alphabet
      "Zm9_",      // the URL-safe alphabet
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(crypto::base64_decode(text));
  }
}

TEST(Base64Url, UrlAlphabetWithoutPadding) {
  EXPECT_EQ(crypto::base64url("\xfb\xff"), "-_8");
  EXPECT_EQ(crypto::base64url("\xfb\xef\xbe"), "----");
  EXPECT_EQ(crypto::base64url("f"), "Zg");
  EXPECT_EQ(crypto::base64url(""), "");
}

TEST(EqualConstantTime, ComparesBytes) {
  EXPECT_TRUE(crypto::equal_constant_time("", ""));
  EXPECT_TRUE(crypto::equal_constant_time("state", "state"));
  EXPECT_FALSE(crypto::equal_constant_time("state", "statf"));
  EXPECT_FALSE(crypto::equal_constant_time("state", "stat"));
  EXPECT_FALSE(crypto::equal_constant_time("", "x"));
  EXPECT_FALSE(crypto::equal_constant_time(std::string("a\0b", 3), std::string("a\0c", 3)));
}

TEST(RandomBytes, AskedLengthAndFresh) {
  std::set<std::string> seen;
  for (size_t n : {0u, 1u, 32u, 64u}) {
    auto r = crypto::random_bytes(n);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->size(), n);
    if (n >= 32) {
      EXPECT_TRUE(seen.insert(*r).second);
    }
  }
  EXPECT_NE(*crypto::random_bytes(32), *crypto::random_bytes(32));
}

}  // namespace

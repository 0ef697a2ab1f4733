/*
 * Checks the digests, signature check, encodings, comparison and random bytes of crypto/crypto.h
 * against fixed values, round trips and input that must be refused. Digests come back as bytes, so
 * the tests turn them into printed digits with as_text and hex, while unhex goes the other way for
 * keys and signatures. The tests share no state and can run in any order.
 */
#include "crypto/crypto.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// Hexadecimal digits as bytes.
std::string unhex(std::string_view digits) {
  std::string out;
  // Written as i + 1 < size() because size() - 1 would wrap around on an empty text. An odd last
  // digit is dropped.
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(digits.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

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
  // 4093 is 63 blocks of 64 bytes and 61 more, so the pieces end at shifting places within a block
  // and exercise the buffering between updates. substr shortens the last of the 25 pieces to 1768
  // bytes.
  for (size_t at = 0; at < whole.size(); at += 4093) h.update(whole.substr(at, 4093));
  EXPECT_EQ(crypto::hex(crypto::as_text(h.finish())), crypto::sha256_hex(whole));
  // It starts again empty.
  EXPECT_EQ(crypto::hex(crypto::as_text(h.update("a").update("bc").finish())),
            crypto::sha256_hex("abc"));
  EXPECT_EQ(crypto::hex(crypto::as_text(crypto::Sha256().finish())), crypto::sha256_hex(""));
}

TEST(Blake2b512, KnownDigests) {
  EXPECT_EQ(crypto::hex(crypto::as_text(crypto::blake2b512(""))),
            "786a02f742015903c6c6fd852552d272912f4740e15847618a86e217f71f5419"
            "d25e1031afee585313896444934eb04b903a685b1448b755d56f701afe9be2ce");
  EXPECT_EQ(crypto::hex(crypto::as_text(crypto::blake2b512("abc"))),
            "ba80a53f981c4d0d6a2797b69f12f6e94c212f14685ac4b74b12bb6fdbffa2d1"
            "7d87c5392aab792dc252d5de4533cc9518d38aa8dbf1925ab92386edd4009923");
}

// The first two vectors of RFC 8032, section 7.1, and what must not pass
// with their parts.
TEST(Ed25519, RfcVectorsAndTheirAlterations) {
  const std::string key1 =
      unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
  const std::string sig1 = unhex(
      "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e06522490155"
      "5fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
  const std::string key2 =
      unhex("3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c");
  const std::string sig2 = unhex(
      "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da"
      "085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00");
  // Byte 10 goes from 0x82 to 0x83, in the first half of the signature; its length stays right, so
  // only the signature check itself can refuse it.
  std::string flipped = sig2;
  flipped[10] = static_cast<char>(flipped[10] ^ 1);

  struct Case {
    const char* name;
    std::string key, message, signature;
    bool valid;
  } cases[] = {
      {"vector 1", key1, "", sig1, true},
      {"vector 2", key2, "\x72", sig2, true},
      {"other message", key2, "\x73", sig2, false},
      {"other key", key1, "\x72", sig2, false},
      {"flipped signature bit", key2, "\x72", flipped, false},
      {"short signature", key2, "\x72", sig2.substr(0, 63), false},
      {"long signature", key2, "\x72", sig2 + "x", false},
      {"short key", key2.substr(0, 31), "\x72", sig2, false},
      {"empty key", "", "\x72", sig2, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(crypto::ed25519_verify(c.key, c.message, c.signature), c.valid);
  }
}

TEST(Base64, RfcVectorsBothWays) {
  // The prefixes of "foobar" cover each remainder by three: one byte over gives two pads, two give
  // one, none gives no pad.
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
    // ASSERT rather than EXPECT, since the next line reads the value, which a failed decode does
    // not have.
    ASSERT_TRUE(back) << back.error().text;
    EXPECT_EQ(*back, bytes);
  }
}

TEST(Base64, BinaryRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // The lengths are 0, 37, 74 and so on up to 222. As 37 leaves 1 when divided by three, they go
  // through all three padding cases.
  for (size_t n = 0; n <= all.size(); n += 37) {
    auto back = crypto::base64_decode(crypto::base64(all.substr(0, n)));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, all.substr(0, n));
  }
}

TEST(Base64, StrictDecodeRefuses) {
  // "Zg==" is the one right text for "f". In "Zh==" the last digit is 33 instead of 32, which sets
  // a bit that belongs to no byte; accepting it would give two texts for the same bytes.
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
  // The bits 111110 111111 1111, filled up with two zeros, are 62, 63 and 60: the two digits that
  // differ from plain base64, then "8".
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
  // The explicit length keeps the zero byte inside the string; a comparison that stopped there
  // would call these two equal.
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
  // Two honest draws of 32 bytes are equal with a chance of 1 in 2^256, so this does not fail by
  // accident.
  EXPECT_NE(*crypto::random_bytes(32), *crypto::random_bytes(32));
}

}  // namespace

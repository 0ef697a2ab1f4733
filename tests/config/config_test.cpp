/*
 * Pins down what the config functions return: the content policy and its variant for one page, the
 * windows, the updater settings, the icon pixels and the command grants. The tests run
 * independently and share just base64_decode, which the updater test calls twice because the
 * public key is base64 text around a small file whose second line is base64 again. In the window,
 * key and icon tests an ASSERT on the size comes before the indexing or slicing that depends on
 * it.
 */
#include "config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <set>
#include <span>

namespace {

// Returns the decoded bytes, or an empty string for text that EVP_DecodeBlock rejects.
std::string base64_decode(std::string_view text) {
  // Four characters decode to three bytes, so a buffer as long as the input is large enough.
  std::string out(text.size(), '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return {};
  out.resize(static_cast<size_t>(n));
  // EVP_DecodeBlock keeps the zero bytes that padding stands for.
  const size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  // "QQ==" decodes to three bytes, one real and two from padding; taking off 2 leaves the single
  // byte "A".
  out.resize(out.size() - pad);
  return out;
}

TEST(Config, SecurityPolicyHasTheFiveDirectivesInOrder) {
  EXPECT_EQ(config::security_policy(),
            "default-src 'self'; "
            "img-src 'self' data: blob: https://icons.wow-forever.example; "
            "style-src 'self' 'unsafe-inline'; "
            "font-src 'self' data:; "
            "connect-src ipc: http://ipc.quillory.localhost");
}

// The hashes go at the end of default-src, before its semicolon and wherever it stands in the
// policy. A policy without default-src gains a script-src that starts with 'self', and an empty
// list of hashes changes nothing.
TEST(Config, PagePolicyAddsScriptHashesToTheDefaultSources) {
  const std::array<std::string_view, 2> hashes{"'sha256-AAA='", "'sha256-BBB='"};
  const struct {
    std::string_view base;
    std::span<const std::string_view> hashes;
    std::string_view policy;
  } cases[] = {
      {"default-src 'self'; img-src 'self' data:", hashes,
       "default-src 'self' 'sha256-AAA=' 'sha256-BBB='; img-src 'self' data:"},
      {"img-src 'self'; default-src 'self'", hashes,
       "img-src 'self'; default-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
      // A name that only begins like the directive is another directive.
      {"default-src-x a; default-src 'self'", hashes,
       "default-src-x a; default-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
      {"img-src 'self'", hashes, "img-src 'self'; script-src 'self' 'sha256-AAA=' 'sha256-BBB='"},
      {"default-src 'self'", {}, "default-src 'self'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    EXPECT_EQ(config::page_policy(c.base, c.hashes), c.policy);
  }
  // The application's own policy keeps its five directives in order.
  EXPECT_EQ(config::page_policy(config::security_policy(), hashes)
                .find("default-src 'self' 'sha256-AAA="),
            0u);
}

TEST(Config, WindowsMainBuiltHiddenOverlayNeverBuilt) {
  const auto& windows = config::windows();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[0].label, "main");
  EXPECT_EQ(windows[0].url, "index.html");
  EXPECT_TRUE(windows[0].create);
  EXPECT_FALSE(windows[0].visible);
  EXPECT_EQ(windows[1].label, "overlay");
  EXPECT_EQ(windows[1].url, "overlay.html");
  EXPECT_FALSE(windows[1].create);
  EXPECT_FALSE(windows[1].visible);
}

TEST(Config, UpdaterKeepsPlaceholdersAndCarriesAMinisignPublicKey) {
  const auto& u = config::updater();
  // The double braces are literal text. An endpoint that had gone through fmt formatting would
  // hold single braces and fail here.
  EXPECT_THAT(u.endpoints[0], testing::EndsWith("/app/update/{{target}}-{{arch}}.json"));
  EXPECT_THAT(u.endpoints[1],
              testing::EndsWith("/api/app/update/{{target}}/{{arch}}/{{current_version}}"));
  for (auto e : u.endpoints) EXPECT_THAT(e, testing::StartsWith("https://"));
  EXPECT_EQ(u.install_mode, "passive");

  ASSERT_EQ(u.pubkey.size(), 152u);
  const std::string file = base64_decode(u.pubkey);
  const auto newline = file.find('\n');
  ASSERT_NE(newline, std::string::npos);
  EXPECT_THAT(file.substr(0, newline),
              testing::StartsWith("untrusted comment: minisign public key "));
  std::string key_line = file.substr(newline + 1);
  // Also guards pop_back, which must not run on an empty string: a file that ended at its first
  // newline would leave key_line empty.
  ASSERT_TRUE(key_line.ends_with('\n'));
  key_line.pop_back();
  // 42 bytes are 56 base64 characters without padding, since 42 / 3 * 4 = 56.
  const std::string key = base64_decode(key_line);
  // Algorithm "Ed", an 8-byte key id, a 32-byte Ed25519 key.
  ASSERT_EQ(key.size(), 42u);
  EXPECT_EQ(key.substr(0, 2), "Ed");
}

TEST(Config, IconIsOpaqueRgbaOf32By32) {
  const auto icon = config::icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The alpha byte is the last of each four, hence the start at 3. ASSERT stops at the first bad
  // pixel instead of reporting up to 1024 of them.
  for (size_t i = 3; i < icon.rgba.size(); i += 4) ASSERT_EQ(icon.rgba[i], 255) << i;
  // A picture, not a flat square.
  std::set<uint32_t> colours;
  for (size_t i = 0; i < icon.rgba.size(); i += 4) {
    // Packs a pixel into one number without its alpha: red 1, green 2, blue 3 become 0x010203.
    colours.insert(icon.rgba[i] << 16 | icon.rgba[i + 1] << 8 | icon.rgba[i + 2]);
  }
  EXPECT_GE(colours.size(), 2u);
}

TEST(Config, BuiltinCommandsGrantedToBothWindows) {
  const auto& list = config::builtin_commands();
  EXPECT_EQ(list.size(), 97u);
  std::set<std::pair<std::string_view, std::string_view>> unique;
  for (const auto& c : list) unique.insert({c.group, c.command});
  // The set drops repeated pairs, so equal sizes mean that no command is listed twice under its
  // group.
  EXPECT_EQ(unique.size(), list.size());
  for (auto needed : {std::pair<std::string_view, std::string_view>{"event", "listen"},
                      {"event", "unlisten"},
                      {"dialog", "open"},
                      {"window", "start_dragging"},
                      {"window", "internal_toggle_maximize"}}) {
    EXPECT_TRUE(unique.contains(needed)) << needed.first << ":" << needed.second;
  }
  // The count of 97 alone would not notice one command swapped for another, so these pairs are
  // checked by name.
  for (auto refused : {std::pair<std::string_view, std::string_view>{"window", "close"},
                       {"window", "set_title"},
                       {"dialog", "save"},
                       {"dialog", "message"}}) {
    EXPECT_FALSE(unique.contains(refused)) << refused.first << ":" << refused.second;
  }
  auto ctx = config::build_context();
  ASSERT_TRUE(ctx);
  EXPECT_THAT(ctx->granted_windows, testing::ElementsAre("main", "overlay"));
  EXPECT_EQ(ctx->version, QY_VERSION);
  EXPECT_EQ(ctx->identifier, "com.talvon.desktop");
  EXPECT_EQ(ctx->window("overlay")->title, "Ask Quillory");
  EXPECT_EQ(ctx->window("nope"), nullptr);
}

}  // namespace

/*
 * Compares the files embedded in the program with the built front end on disk, then tries the
 * table's rules on hand-made entries, and last runs the embedding tool on folders it must refuse.
 * built_files reads the disk anew, so expected keys, bytes and script hashes are worked out apart
 * from the table under test. The macros QY_APP_DIST, QY_APP_HEADERS and QY_EMBED_ASSETS give the
 * paths, and the built folder must be the one the table was made from, or the comparisons fail.
 */
#include "assets/assets.h"

#include <brotli/encode.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "config/config.h"
#include "json/json.h"
#include "support/temp_dir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::IsEmpty;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::write_file;

// The built front end the embedded table was made from, by key.
std::map<std::string, std::string> built_files() {
  // The map keeps the keys in order, which the comparison with the sorted table keys relies on.
  std::map<std::string, std::string> files;
  const fs::path root = QY_APP_DIST;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file()) continue;
    // The path under the root with a slash in front: assets/a.js becomes /assets/a.js.
    // generic_string gives forward slashes on every platform.
    files["/" + entry.path().lexically_relative(root).generic_string()] = read_file(entry.path());
  }
  return files;
}

std::string sha256_source(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  // Room for the base64 text and the NUL that EVP_EncodeBlock adds: 32 digest bytes need 4 * 11 +
  // 1 = 45. The call returns 44, and the resize drops the NUL.
  std::string base64(4 * ((size + 2) / 3) + 1, '\0');
  base64.resize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(base64.data()), digest.data(),
                                static_cast<int>(size)));
  return "'sha256-" + base64 + "'";
}

std::string brotli(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
  size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                    reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                                    reinterpret_cast<uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

TEST(EmbeddedAssets, HoldTheBuiltFilesByteForByte) {
  const auto files = built_files();
  // Fails at once on an empty or partial build, where the loop below would have little or nothing
  // to compare. The count equals the sum of the per-extension counts further down, so both need
  // updating when a file is added.
  ASSERT_EQ(files.size(), 14u);
  std::vector<std::string_view> expected_keys;
  for (const auto& [key, bytes] : files) {
    SCOPED_TRACE(key);
    expected_keys.push_back(key);
    const auto decoded = assets::embedded().get(key);
    ASSERT_TRUE(decoded.has_value());
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole files.
    EXPECT_TRUE(*decoded == bytes);
  }
  auto keys = assets::embedded().keys();
  std::ranges::sort(keys);
  EXPECT_EQ(keys, expected_keys);
}

// Lookup is by exact text: no case folding, no added or dropped slash, no resolving of dots.
// Turning / into the index page is therefore not this table's work. get and content_type must
// agree on each row.
TEST(EmbeddedAssets, FindKeysOnlyAsTheyAreWritten) {
  const struct {
    std::string_view key;
    bool found;
  } cases[] = {
      {"/index.html", true},
      {"/overlay.html", true},
      {"index.html", false},
      {"overlay.html", false},
      {"/Index.html", false},
      {"/INDEX.HTML", false},
      {"/index.html/", false},
      {"//index.html", false},
      {"/./index.html", false},
      {"/assets/../index.html", false},
      {"/", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(assets::embedded().get(c.key).has_value(), c.found);
    EXPECT_EQ(assets::embedded().content_type(c.key).has_value(), c.found);
  }
}

TEST(EmbeddedAssets, CarryContentTypesByExtension) {
  const std::map<std::string, std::string_view> by_extension = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".woff2", "font/woff2"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  };
  std::map<std::string, int> seen;
  for (const std::string_view key : assets::embedded().keys()) {
    SCOPED_TRACE(key);
    const std::string extension = fs::path(key).extension().string();
    ASSERT_TRUE(by_extension.contains(extension));
    EXPECT_EQ(assets::embedded().content_type(key), by_extension.at(extension));
    seen[extension] += 1;
  }
  EXPECT_EQ(seen,
            (std::map<std::string, int>{
                {".css", 3}, {".html", 2}, {".js", 4}, {".png", 2}, {".svg", 1}, {".woff2", 2}}));
}

// Both pages get the hashes of all four scripts, whichever of them they load. Only the expected
// list is sorted here, so csp_hashes itself has to return them in order.
TEST(EmbeddedAssets, GiveEachPageTheSortedHashOfEveryScript) {
  std::vector<std::string> expected;
  for (const auto& [key, bytes] : built_files()) {
    if (key.ends_with(".js")) expected.push_back(sha256_source(bytes));
  }
  std::ranges::sort(expected);
  ASSERT_EQ(expected.size(), 4u);
  for (const std::string_view page : {"/index.html", "/overlay.html"}) {
    SCOPED_TRACE(page);
    const auto hashes = assets::embedded().csp_hashes(page);
    EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), expected);
  }
}

// The browser tests serve the built files with the headers the build wrote
// beside them; those must be the shell's own: the same content types, and
// for each page the policy the shell sends with it.
TEST(EmbeddedAssets, WriteTheHeadersTheShellServesWith) {
  auto parsed = json::parse(read_file(QY_APP_HEADERS));
  ASSERT_TRUE(parsed.has_value());
  const json::Value& headers = *parsed;
  const auto keys = assets::embedded().keys();
  // With equal counts and every key found below, the headers file can hold no entry that the table
  // lacks.
  ASSERT_EQ(headers.size(), keys.size());
  const std::string base = config::security_policy();
  for (const std::string_view key : keys) {
    SCOPED_TRACE(key);
    const json::Value* file = headers.find(key);
    ASSERT_NE(file, nullptr);
    const json::Value* type = file->find("type");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->as_string(), assets::embedded().content_type(key));
    const json::Value* policy = file->find("policy");
    if (key.ends_with(".html")) {
      ASSERT_NE(policy, nullptr);
      EXPECT_EQ(policy->as_string(), config::page_policy(base, assets::embedded().csp_hashes(key)));
    } else {
      EXPECT_EQ(policy, nullptr);
    }
  }
}

TEST(AssetSet, GivesNoAssetForAStreamThatDoesNotDecode) {
  // A file much larger than its stream, so decoding has to grow its buffer.
  const std::string big(3 << 20, 'q');
  const std::string good = brotli("<!doctype html>");
  const std::string large = brotli(big);
  // One byte short must give nothing rather than the part decoded so far, and a whole stream
  // followed by junk is refused as well.
  const std::string truncated = good.substr(0, good.size() - 1);
  const std::string trailing = good + "junk";
  const std::string garbage = "\xff\xff\xff\xff not brotli";
  const assets::Entry entries[] = {
      {"/good.html", "text/html; charset=utf-8", good},
      {"/large.js", "text/javascript; charset=utf-8", large},
      {"/truncated.html", "text/html; charset=utf-8", truncated},
      {"/trailing.html", "text/html; charset=utf-8", trailing},
      {"/garbage.html", "text/html; charset=utf-8", garbage},
      {"/empty.html", "text/html; charset=utf-8", ""},
  };
  const assets::AssetSet set(entries, {});

  EXPECT_EQ(set.get("/good.html"), "<!doctype html>");
  const auto decoded = set.get("/large.js");
  ASSERT_TRUE(decoded.has_value());
  EXPECT_TRUE(*decoded == big);
  for (const std::string_view key :
       {"/truncated.html", "/trailing.html", "/garbage.html", "/empty.html"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(set.get(key), std::nullopt);
    EXPECT_TRUE(set.content_type(key).has_value());  // the entry is there, its bytes are not
  }
  // ElementsAre checks the order: keys come back as the entries were given, not sorted.
  EXPECT_THAT(set.keys(), ElementsAre("/good.html", "/large.js", "/truncated.html",
                                      "/trailing.html", "/garbage.html", "/empty.html"));
  EXPECT_THAT(set.csp_hashes("/good.html"), IsEmpty());
}

// Runs the embedding tool; its exit status, or -1 when it did not finish in time.
int run_tool(const std::vector<std::string>& args) {
  // The strings must all be in place before raw takes their pointers, since a growing vector moves
  // them. The tool's own path is the first argument, and the list ends in a null pointer.
  std::vector<std::string> argv = {QY_EMBED_ASSETS};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> raw;
  for (auto& arg : argv) raw.push_back(arg.data());
  raw.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn returns the error itself, and raw[0] is used as a path without a search of PATH.
  if (posix_spawn(&pid, raw[0], nullptr, nullptr, raw.data(), environ) != 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs, so the loop polls every 10 ms for up
  // to 60 seconds.
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // Waits without WNOHANG to collect the killed child, which would otherwise stay as a zombie.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(EmbedAssetsTool, RefusesWhatThePagesCouldNotBeServedFrom) {
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files;
  } cases[] = {
      {"an empty folder", {}},
      {"a file of unknown kind", {{"index.html", "<!doctype html>"}, {"assets/data.json", "{}"}}},
      {"a file without extension", {{"index.html", "<!doctype html>"}, {"LICENSE", "text"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // Made here since the first case has no files, and the tool must refuse an empty folder, not a
    // missing one.
    fs::create_directories(dir / "dist");
    for (const auto& [name, content] : c.files) write_file(dir / "dist" / name, content);
    const fs::path out = dir / "table.cpp";
    const fs::path headers = dir / "headers.json";
    // The exact status tells a refusal from a crash or a timeout, both -1. A refusal leaves
    // neither output file behind.
    EXPECT_EQ(run_tool({(dir / "dist").string(), out.string(), headers.string()}), 1);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_FALSE(fs::exists(headers));
  }
}

}  // namespace

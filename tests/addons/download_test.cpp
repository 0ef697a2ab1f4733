// Downloads under the download rules, against the fake addon host: the
// production host names reach it through the test client's connect-to map.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "addons/download.h"
#include "config/config.h"
#include "crypto/crypto.h"
#include "fakes/addon_host.h"
#include "support/deadline.h"
#include "support/temp_dir.h"

namespace {

using fakes::FakeAddonHost;

constexpr std::string_view kDl = "https://dl.quillory.example";

std::string dl(std::string_view path) {
  return std::string(kDl) + std::string(path);
}

// Each test gets its own host and client, so the request logs start empty. The client is made from
// the host's options, so the host must be declared first.
class Download : public testing::Test {
 protected:
  FakeAddonHost host;
  addons::DownloadClient client = addons::download_client(host.client_options());

  // Folds both outcomes into one string, "ok: " and the body or else the error text, so one
  // comparison checks which it was and what it said. The default largest of 1 << 20, or 1,048,576
  // bytes, is far above the sizes used here and matters only where a test passes its own.
  std::string get(std::string_view url, uint64_t expected, uint64_t largest = 1 << 20) {
    auto got = addons::get_sized(client, url, expected, largest);
    return got ? "ok: " + *got : got.error().text;
  }
};

TEST_F(Download, FetchesFromEveryAllowedKindOfHost) {
  const std::string bytes = "zip bytes";
  const std::string path = host.blob(bytes);
  for (const std::string& base : {std::string(kDl), std::string("https://quillory.example"),
                                  std::string("https://storage.buckets.example"),
                                  std::string("https://acct.blob.filestore.example")}) {
    SCOPED_TRACE(base);
    EXPECT_EQ(get(base + path, bytes.size()), "ok: " + bytes);
  }
  // The first entry belongs to the first base in the loop. Its Host header shows that the request
  // still carries the production name although the connection went to the fake.
  const auto first = host.log_of(path).at(0);
  EXPECT_EQ(first.header("Host"), "dl.quillory.example");
  EXPECT_EQ(first.header("User-Agent"), config::USER_AGENT);
  // Sizes are of the bytes sent: nothing is asked for compressed.
  EXPECT_EQ(first.header("Accept-Encoding"), std::nullopt);
}

TEST_F(Download, RefusedBeforeAnyRequest) {
  host.file("/a.zip", "123456");
  // Refused in turn for a foreign host, for plain http to an allowed host, for the fake's own
  // plain address, and for an expected size of 7 over a largest of 6.
  EXPECT_EQ(get("https://elsewhere.example/a.zip", 6), "download not allowed");
  EXPECT_EQ(get("http://dl.quillory.example/a.zip", 6), "download not allowed");
  EXPECT_EQ(get(host.plain_url("/a.zip"), 6), "download not allowed");
  EXPECT_EQ(get(dl("/a.zip"), 7, 6), "download not allowed");
  EXPECT_TRUE(host.log().empty());
  // The plain http side keeps its own log, so both have to be empty.
  EXPECT_TRUE(host.http().log().empty());
  // The same file is served once the rules are met, so the refusals above did not come from a
  // missing file. It also shows that an expected size equal to the largest is allowed.
  EXPECT_EQ(get(dl("/a.zip"), 6, 6), "ok: 123456");
}

TEST_F(Download, Redirects) {
  // "landed" is 6 bytes, the size each case below expects.
  host.file("/landing.zip", "landed");
  const std::string landing = "https://storage.buckets.example/landing.zip";
  struct Case {
    std::string name;
    // The number of redirects before the target: four are followed, a fifth is not.
    int hops;
    std::string to;
    std::string expected;
  } cases[] = {
      {"four, all allowed", 4, landing, "ok: landed"},
      {"relative", 1, "/landing.zip", "ok: landed"},
      {"a fifth", 5, landing, "download: 302 Found"},
      {"to a foreign host", 1, "https://elsewhere.example/landing.zip", "download: 302 Found"},
      {"from https to http", 2, "http://dl.quillory.example/landing.zip", "download: 302 Found"},
      {"to another port", 1, "https://dl.quillory.example:8443/landing.zip", "download: 302 Found"},
      {"to an address", 1, "https://127.0.0.1/landing.zip", "download: 302 Found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // c refers to the element in the array, so the difference is its index. Each case gets its own
    // path, from /start/0 on, and the chains do not mix.
    const std::string start = "/start/" + std::to_string(&c - cases);
    host.redirect_chain(start, c.hops, c.to);
    // The log goes on across the cases, so each one compares against the count from before its own
    // request.
    const size_t landed_before = host.log_of("/landing.zip").size();
    // A redirect that is not followed ends the download with the redirect's own status, hence "302
    // Found" in the error texts.
    EXPECT_EQ(get(dl(start), 6), c.expected);
    const bool followed = c.expected.starts_with("ok");
    EXPECT_EQ(host.log_of("/landing.zip").size(), landed_before + (followed ? 1 : 0));
  }
}

TEST_F(Download, LengthsDeclaredAndSent) {
  // The host declares 5 bytes here and 7 below, while the body has 6 both times.
  host.lying_length("/short-declared", 5, "123456");
  host.lying_length("/long-declared", 7, "123456");
  host.chunked("/chunked-long", std::string(10'000, 'x'));
  host.chunked("/chunked-short", "12345");
  host.status("/gone", 404, "no such file");
  host.status("/broken", 503);
  // The text names the declared length, not the 6 bytes of the body: a declared length that
  // differs is enough to refuse, whether too small or too large.
  EXPECT_EQ(get(dl("/short-declared"), 6), "download is 5 bytes, expected 6");
  EXPECT_EQ(get(dl("/long-declared"), 6), "download is 7 bytes, expected 6");
  // Without a declared length the excess stops it as it arrives.
  EXPECT_EQ(get(dl("/chunked-long"), 6), "download is larger than 6 bytes");
  // A short body is the caller's to find.
  EXPECT_EQ(get(dl("/chunked-short"), 6), "ok: 12345");
  // The status is reported before any length: this body has 12 bytes where 6 are expected, yet the
  // answer is the 404.
  EXPECT_EQ(get(dl("/gone"), 6), "download: 404 Not Found");
  EXPECT_EQ(get(dl("/broken"), 6), "download: 503 Service Unavailable");
}

TEST_F(Download, TransportFailuresNameTheClientsText) {
  // A host the test CA never signed for: the certificate check fails.
  auto untrusted =
      addons::download_client({.user_agent = "x", .connect_to = host.client_options().connect_to});
  auto got = addons::get_sized(untrusted, dl("/a.zip"), 1, 1);
  ASSERT_FALSE(got);
  // What follows the prefix is the HTTP client's own wording, so the test only asks that there is
  // some.
  EXPECT_TRUE(got.error().text.starts_with("download: ")) << got.error().text;
  EXPECT_GT(got.error().text.size(), std::string_view("download: ").size());
}

TEST(FileMatches, ReadsRegularFilesOnly) {
  const std::string bytes(200'000, 'q');
  const std::string sha = crypto::sha256_hex(bytes);
  testing_support::TempDir dir;
  testing_support::write_file(dir / "f", bytes);
  EXPECT_TRUE(addons::file_matches(dir / "f", bytes.size(), sha));
  // Size and hash must both match: here the hash is right and the size one short, in the next
  // check the size is right and the hash is not.
  EXPECT_FALSE(addons::file_matches(dir / "f", bytes.size() - 1, sha));
  EXPECT_FALSE(addons::file_matches(dir / "f", bytes.size(), std::string(64, '0')));
  // Size 0 with the hash of no bytes would fit an empty file. For the missing path, the folder and
  // the pipe it is therefore the kind of file that decides, not the numbers.
  EXPECT_FALSE(addons::file_matches(dir / "missing", 0, crypto::sha256_hex("")));
  EXPECT_FALSE(addons::file_matches(dir.path(), 0, crypto::sha256_hex("")));
  testing_support::make_fifo(dir / "pipe");
  EXPECT_FALSE(addons::file_matches(dir / "pipe", 0, crypto::sha256_hex("")));
}

// Opening a pipe would let a writer that waits on it go: looking at it
// must not.
TEST(FileMatches, NeverOpensAPipe) {
  using namespace std::chrono_literals;
  testing_support::TempDir dir;
  const auto pipe = dir / "pipe";
  testing_support::make_fifo(pipe);
  // Set by the writer's thread and read by the test's, so it is atomic.
  std::atomic<bool> let_go{false};
  std::thread writer([&] {
    const int fd = ::open(pipe.c_str(), O_WRONLY | O_CLOEXEC);  // waits for a reader
    let_go = true;
    if (fd >= 0) ::close(fd);
  });
  std::this_thread::sleep_for(200ms);  // the writer is waiting by now
  EXPECT_FALSE(addons::file_matches(pipe, 0, crypto::sha256_hex("")));
  EXPECT_FALSE(addons::ListedFile::open(pipe, 0));
  // Leaves the writer time to run on and set let_go if one of the two calls above did open the
  // pipe.
  std::this_thread::sleep_for(200ms);
  // EXPECT and not ASSERT: returning here would destroy a thread that is still joinable, which
  // ends the whole process.
  EXPECT_FALSE(let_go) << "the pipe was opened";
  // The test's own reader lets the writer go.
  const int fd = ::open(pipe.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  // Must come after the reader is opened, or the writer would wait for ever. O_NONBLOCK lets that
  // open return at once, and the reader is closed only after the join so that the writer is sure
  // to meet it.
  writer.join();
  if (fd >= 0) ::close(fd);
}

}  // namespace

#include "platform/gtk/instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "support/temp_dir.h"

namespace {

using namespace platform::gtk;
using namespace std::chrono_literals;
using testing_support::TempDir;

// Takes launches off the first instance's socket until one arrives or the
// deadline passes.
std::optional<Launch> next_launch(InstanceGuard& first, std::chrono::milliseconds timeout = 10s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto launch = first.accept_one()) return launch;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

// What claiming did, in a form a future can carry: "instance",
// "signalled" or the error text.
std::string claim_outcome(const fs::path& dir, const Launch& launch) {
  auto r = InstanceGuard::claim(dir, launch);
  if (!r) return r.error();
  return *r ? "instance" : "signalled";
}

TEST(Instance, ALaterLaunchIsHandedToTheFirstAndEnds) {
  TempDir dir;
  auto first = InstanceGuard::claim(dir.path(), {});
  ASSERT_TRUE(first) << first.error();
  ASSERT_TRUE(*first);

  const Launch launch{.args = {"--x", "ünïcode \"quoted\""}, .cwd = "/some/where"};
  auto second = std::async(std::launch::async, [&] { return claim_outcome(dir.path(), launch); });
  EXPECT_EQ(next_launch(**first), launch);
  EXPECT_EQ(second.get(), "signalled") << "the later launch must not become an instance";

  // The first keeps listening for the next one.
  auto third = std::async(std::launch::async, [&] { return claim_outcome(dir.path(), {}); });
  EXPECT_TRUE(next_launch(**first));
  EXPECT_EQ(third.get(), "signalled");
}

TEST(Instance, TheLockPassesOnWhenTheFirstEnds) {
  TempDir dir;
  {
    auto first = InstanceGuard::claim(dir.path(), {});
    ASSERT_TRUE(first && *first);
    (*first)->release();
    auto next = InstanceGuard::claim(dir.path(), {});
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(*next) << "after release the next launch is the instance";
  }
  // A socket file left behind by an instance that crashed does not stop the
  // next start.
  int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string path = (dir.path() / "instance.sock").string();
  std::memcpy(addr.sun_path, path.c_str(), path.size());
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ::close(s);
  auto after_crash = InstanceGuard::claim(dir.path(), {});
  ASSERT_TRUE(after_crash) << after_crash.error();
  EXPECT_TRUE(*after_crash);
}

TEST(Instance, AFirstThatNeverAnswersIsAnErrorNotAHang) {
  TempDir dir;
  auto first = InstanceGuard::claim(dir.path(), {});
  ASSERT_TRUE(first && *first);
  const auto start = std::chrono::steady_clock::now();
  auto second = InstanceGuard::claim(dir.path(), {}, {.connect = 200ms, .answer = 200ms});
  EXPECT_FALSE(second);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Instance, MalformedMessagesAreDropped) {
  TempDir dir;
  auto first = InstanceGuard::claim(dir.path(), {});
  ASSERT_TRUE(first && *first);
  for (std::string_view message :
       {std::string_view("not json"), std::string_view(R"({"args":[1]})"),
        std::string_view(R"({"cwd":"/"})")}) {
    SCOPED_TRACE(message);
    int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string path = (dir.path() / "instance.sock").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(::write(s, message.data(), message.size()), static_cast<ssize_t>(message.size()));
    ::shutdown(s, SHUT_WR);
    EXPECT_FALSE(next_launch(**first, 300ms));
    ::close(s);
  }
}

TEST(Instance, OnlyAPrivateFolderIsUsed) {
  TempDir dir;
  EXPECT_TRUE(private_dir(dir / "fresh"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "fresh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  ::mkdir((dir / "shared").c_str(), 0700);
  ::chmod((dir / "shared").c_str(), 0770);
  ::symlink((dir / "fresh").c_str(), (dir / "link").c_str());
  testing_support::write_file(dir / "file", "x");
  for (std::string name : {"shared", "link", "file"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(private_dir(dir / name));
  }
  EXPECT_FALSE(private_dir(dir / "missing" / "parent"));
}

TEST(Instance, RuntimeFolderFollowsTheEnvironment) {
  TempDir dir;
  auto in_runtime = runtime_dir([&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_RUNTIME_DIR") return dir.path().string();
    return std::nullopt;
  });
  ASSERT_TRUE(in_runtime) << in_runtime.error();
  EXPECT_EQ(*in_runtime, dir.path() / "com.talvon.desktop");

  // A relative runtime folder is not taken: the per-user folder under /tmp.
  auto fallback = runtime_dir([](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_RUNTIME_DIR") return "relative/run";
    return std::nullopt;
  });
  ASSERT_TRUE(fallback) << fallback.error();
  EXPECT_EQ(fallback->parent_path(), "/tmp");
  EXPECT_EQ(fallback->filename(), "com.talvon.desktop-" + std::to_string(::getuid()));
}

}  // namespace

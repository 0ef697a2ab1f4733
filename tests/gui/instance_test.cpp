// The single-instance guard: the lock in the data folder, the hand-over of a
// later launch through the socket, and the program's start built on them.
#include "platform/gtk/instance.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include "common/fd.h"
#include "fixture.h"
#include "platform/gtk/runtime_dir.h"
#include "support/temp_dir.h"

namespace {

using namespace platform::gtk;
using namespace std::chrono_literals;
using testing_support::TempDir;
using Role = InstanceGuard::Role;

// Launches the running instance took, as its listener reports them from its
// own thread.
class Taken {
 public:
  InstanceGuard::OnLaunch handler() {
    return [this](Launch launch) {
      std::lock_guard lock(mu_);
      launches_.push_back(std::move(launch));
      cv_.notify_all();
    };
  }
  std::optional<Launch> next(std::chrono::milliseconds timeout = 10s) {
    std::unique_lock lock(mu_);
    if (!cv_.wait_for(lock, timeout, [&] { return !launches_.empty(); })) return std::nullopt;
    Launch out = std::move(launches_.front());
    launches_.pop_front();
    return out;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Launch> launches_;
};

// A data folder and a runtime folder of the test's own.
struct Folders {
  TempDir data;
  TempDir run;
  InstanceGuard::Places places() const {
    return {.data_dir = data.path() / "data",
            .socket_dir = [dir = run.path()] { return std::optional<fs::path>(dir); }};
  }
};

constexpr InstanceGuard::Timing kQuick{.hand_over = 300ms, .read = 300ms};

UniqueFd connect_to(const fs::path& socket) {
  UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.native().size());
  EXPECT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0)
      << socket << ": " << std::strerror(errno);
  return s;
}

TEST(Instance, ALaterLaunchIsHandedToTheFirstAndEnds) {
  Folders f;
  Taken taken;
  auto first = InstanceGuard::claim(f.places(), {}, taken.handler());
  ASSERT_EQ(first.role, Role::Instance);
  ASSERT_TRUE(first.guard);
  // The lock sits in the data folder, made for it.
  EXPECT_TRUE(fs::exists(f.data.path() / "data" / "instance.lock"));

  // Nobody runs a loop here: the guard's own thread takes the launch.
  const Launch launch{.args = {"--x", "ünïcode \"quoted\""}, .cwd = "/some/where"};
  auto second = InstanceGuard::claim(f.places(), launch, {});
  EXPECT_EQ(second.role, Role::HandedOver) << "the later launch must not become an instance";
  EXPECT_FALSE(second.guard);
  EXPECT_EQ(taken.next(), launch);

  // The first keeps listening for the next one.
  EXPECT_EQ(InstanceGuard::claim(f.places(), {}, {}).role, Role::HandedOver);
  EXPECT_TRUE(taken.next());
}

TEST(Instance, TheLockPassesOnWhenTheFirstEnds) {
  Folders f;
  fs::path socket;
  {
    auto first = InstanceGuard::claim(f.places(), {}, {});
    ASSERT_EQ(first.role, Role::Instance);
    socket = first.guard->socket_path();
    first.guard->release();
    auto next = InstanceGuard::claim(f.places(), {}, {});
    EXPECT_EQ(next.role, Role::Instance) << "after release the next launch is the instance";
  }
  // A socket file left behind by an instance that crashed does not stop the
  // next start.
  UniqueFd s(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, socket.c_str(), socket.native().size());
  ASSERT_EQ(::bind(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  s.reset();
  Taken taken;
  auto after_crash = InstanceGuard::claim(f.places(), {}, taken.handler());
  ASSERT_EQ(after_crash.role, Role::Instance);
  EXPECT_EQ(InstanceGuard::claim(f.places(), {}, {}).role, Role::HandedOver);
  EXPECT_TRUE(taken.next());
}

TEST(Instance, AHeldLockThatTakesNoLaunchEndsTheLaterOne) {
  // A first instance that cannot listen (its runtime folder is unusable)
  // still holds the lock: a later launch tries for a while, then ends.
  Folders f;
  auto first = InstanceGuard::claim(
      {.data_dir = f.data.path() / "data", .socket_dir = [] { return std::nullopt; }}, {}, {});
  ASSERT_EQ(first.role, Role::Instance);
  EXPECT_TRUE(first.guard->socket_path().empty());
  testing::internal::CaptureStderr();
  auto second = InstanceGuard::claim(f.places(), {}, {}, kQuick);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(second.role, Role::Unanswered);
  EXPECT_TRUE(said.starts_with("instance: another Quillory holds ")) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST(Instance, EachDataFolderHasAnInstanceOfItsOwn) {
  // Two data folders, one runtime folder: two instances, each reached by
  // the launches of its own folder.
  TempDir run;
  TempDir one;
  TempDir two;
  const auto places = [&](const TempDir& data) {
    return InstanceGuard::Places{.data_dir = data.path(), .socket_dir = [dir = run.path()] {
                                   return std::optional<fs::path>(dir);
                                 }};
  };
  Taken taken_one;
  Taken taken_two;
  auto first_one = InstanceGuard::claim(places(one), {}, taken_one.handler());
  auto first_two = InstanceGuard::claim(places(two), {}, taken_two.handler());
  ASSERT_EQ(first_one.role, Role::Instance);
  ASSERT_EQ(first_two.role, Role::Instance);
  EXPECT_NE(first_one.guard->socket_path(), first_two.guard->socket_path());
  EXPECT_EQ(first_one.guard->socket_path().filename(), socket_name(one.path()));

  EXPECT_EQ(InstanceGuard::claim(places(two), {.args = {"two"}, .cwd = "/"}, {}).role,
            Role::HandedOver);
  EXPECT_EQ(taken_two.next()->args, std::vector<std::string>{"two"});
  EXPECT_FALSE(taken_one.next(100ms));
}

TEST(Instance, WithoutALockToHoldTheProgramRunsUnguarded) {
  TempDir dir;
  testing_support::write_file(dir / "file", "x");
  testing::internal::CaptureStderr();
  auto claim = InstanceGuard::claim({.data_dir = dir / "file" / "data", .socket_dir = {}}, {}, {});
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(claim.role, Role::Unguarded);
  EXPECT_TRUE(said.starts_with("instance: cannot open ")) << said;
}

TEST(Instance, BadMessagesAndSilentPeersAreDropped) {
  Folders f;
  Taken taken;
  auto first = InstanceGuard::claim(f.places(), {}, taken.handler(), kQuick);
  ASSERT_EQ(first.role, Role::Instance);
  const fs::path socket = first.guard->socket_path();
  // One that never says anything, kept open throughout.
  UniqueFd silent = connect_to(socket);
  for (std::string_view message :
       {std::string_view("not json"), std::string_view(R"({"args":[1]})"),
        std::string_view(R"({"cwd":"/"})"), std::string_view(R"({"args":[],"cwd":"/"})")}) {
    SCOPED_TRACE(message);
    UniqueFd s = connect_to(socket);
    ASSERT_EQ(::write(s.get(), message.data(), message.size()),
              static_cast<ssize_t>(message.size()));
    ::shutdown(s.get(), SHUT_WR);
    // Only the last is a launch; the others are dropped unanswered.
    const bool good = message.find("args\":[]") != std::string_view::npos;
    EXPECT_EQ(taken.next(good ? 10s : 100ms).has_value(), good);
  }
  // A launch made while the silent peer still holds its connection.
  EXPECT_EQ(InstanceGuard::claim(f.places(), {.args = {"late"}, .cwd = "/"}, {}).role,
            Role::HandedOver);
  EXPECT_EQ(taken.next()->args, std::vector<std::string>{"late"});
}

TEST(Instance, ASocketPathTooLongForAnAddressIsNotUsed) {
  Folders f;
  fs::path deep = f.run.path();
  while (deep.native().size() < 120) deep /= "deeper";
  fs::create_directories(deep);
  testing::internal::CaptureStderr();
  auto first = InstanceGuard::claim(
      {.data_dir = f.data.path(), .socket_dir = [&] { return std::optional<fs::path>(deep); }}, {},
      {});
  const std::string said = testing::internal::GetCapturedStderr();
  ASSERT_EQ(first.role, Role::Instance);
  EXPECT_TRUE(first.guard->socket_path().empty());
  EXPECT_NE(said.find("too long"), std::string::npos) << said;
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
  testing::internal::CaptureStderr();
  for (std::string name : {"shared", "link", "file"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(private_dir(dir / name));
  }
  EXPECT_FALSE(private_dir(dir / "missing" / "parent"));
  testing::internal::GetCapturedStderr();
}

TEST(Instance, RuntimeFolderFollowsTheEnvironment) {
  TempDir dir;
  auto in_runtime = runtime_dir([&](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_RUNTIME_DIR") return dir.path().string();
    return std::nullopt;
  });
  ASSERT_TRUE(in_runtime);
  EXPECT_EQ(*in_runtime, dir.path() / "com.talvon.desktop");

  // A relative runtime folder is not taken: the per-user folder under /tmp.
  auto fallback = runtime_dir([](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_RUNTIME_DIR") return "relative/run";
    return std::nullopt;
  });
  ASSERT_TRUE(fallback);
  EXPECT_EQ(fallback->parent_path(), "/tmp");
  EXPECT_EQ(fallback->filename(), "com.talvon.desktop-" + std::to_string(::getuid()));
}

}  // namespace

// ---- a later launch of the whole program, in a process of its own ----

namespace gui_test {
namespace {

// The exit status of a later launch that went on to run as an instance of
// its own.
constexpr int kRanOn = 77;

struct Ended {
  int status = -1;  // -1: still running at the deadline (then killed)
  std::string diagnostics;
};

// Starts the program again the way it starts (a backend built from the real
// context) in a child process and waits for it to end, calling `meanwhile`
// while it waits.
Ended launch_again(const platform::gtk::Options& options, const std::function<void()>& meanwhile,
                   std::chrono::milliseconds timeout = 20s) {
  testing_support::TempDir out;
  const auto err_path = out / "stderr";
  auto context = config::build_context();
  EXPECT_TRUE(context);
  if (!context) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(err, STDERR_FILENO);
    auto later = std::make_shared<platform::gtk::Backend>(options);
    (void)later->build(*context, {});
    std::fflush(stderr);
    ::_exit(kRanOn);
  }
  Ended ended;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      break;
    }
    meanwhile();
    std::this_thread::sleep_for(2ms);
  }
  ended.diagnostics = testing_support::read_file(err_path);
  return ended;
}

// The single-instance socket the running instance listens on.
std::optional<fs::path> find_socket(const fs::path& dir) {
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_socket()) return entry.path();
  }
  return std::nullopt;
}

class Launches : public Gui {
 protected:
  void start_counting(files::EnvLookup env = {}) {
    start({.hooks = {.on_second_instance = [this](const std::vector<std::string>&,
                                                  const std::string&) { ++launches_; }},
           .env = std::move(env)});
  }
  int launches_ = 0;
};

TEST_F(Launches, ALaterLaunchIsHandedOverWhileTheMainThreadIsBusy) {
  start_counting();
  // Nothing runs the loop while the later launch waits for its answer.
  const auto later = launch_again(options(), [] {});
  EXPECT_EQ(later.status, 0) << later.diagnostics;
  EXPECT_TRUE(pump_until([&] { return launches_ == 1; }));
}

TEST_F(Launches, SilentPeersDoNotHoldUpALaterLaunch) {
  start_counting();
  const auto socket = find_socket(runtime_.path());
  ASSERT_TRUE(socket);
  // Peers that connect and never say anything (nor hang up).
  std::vector<UniqueFd> silent;
  for (int i = 0; i < 8; ++i) {
    UniqueFd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, socket->c_str(), socket->native().size());
    ASSERT_EQ(::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    silent.push_back(std::move(s));
  }
  const auto later = launch_again(options(), [&] { pump_until([] { return false; }, 1ms); });
  EXPECT_EQ(later.status, 0) << later.diagnostics;
  EXPECT_TRUE(pump_until([&] { return launches_ == 1; }));
}

TEST_F(Launches, LaunchesWithAndWithoutARuntimeFolderFindTheSameInstance) {
  start_counting([this](std::string_view name) -> std::optional<std::string> {
    if (name == "XDG_RUNTIME_DIR") return runtime_.path().string();
    return std::nullopt;
  });
  // The later launch has no runtime folder at all: neither the variable nor
  // one of the test's choosing.
  auto bare = options();
  bare.runtime_dir.clear();
  const auto later = launch_again(bare, [] {});
  EXPECT_EQ(later.status, 0) << later.diagnostics;
  EXPECT_TRUE(pump_until([&] { return launches_ == 1; }));
}

TEST_F(Launches, ALaunchThatCannotBeHandedOverEndsWithOneLine) {
  // Another process holds the lock of this data folder but takes no
  // launches (stopped, or still busy starting).
  const fs::path folder = data_.path() / "com.talvon.desktop";
  fs::create_directories(folder);
  fs::permissions(folder, fs::perms::owner_all);  // as the program leaves it
  UniqueFd lock(::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  ASSERT_EQ(::flock(lock.get(), LOCK_EX | LOCK_NB), 0);

  const auto later = launch_again(options(), [] {});
  EXPECT_EQ(later.status, 1) << later.diagnostics;
  EXPECT_TRUE(later.diagnostics.starts_with("instance: ")) << later.diagnostics;
  EXPECT_EQ(std::count(later.diagnostics.begin(), later.diagnostics.end(), '\n'), 1)
      << later.diagnostics;
}

}  // namespace
}  // namespace gui_test

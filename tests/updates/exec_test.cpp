// The restart in place, for real: a program installs the next one over its
// own file and execs it; the new one runs under the same process id and
// inherits none of its predecessor's descriptors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update_app.h"

extern char** environ;

namespace {

using namespace updates_test;

struct Ran {
  std::string out;
  int status = -1;  // the exit status; -1 when it did not end in time
};

// Runs `argv` with `env` added, its standard output read to the end.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::chrono::milliseconds limit = 20s) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return {};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  Ran r;
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd p{.fd = pipe_fds[0], .events = POLLIN, .revents = 0};
    if (left <= 0ms || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = ::read(pipe_fds[0], buf, sizeof buf);
    if (n <= 0) break;
    r.out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return r;
    }
    std::this_thread::sleep_for(5ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return r;
}

TEST(Exec, TheInstalledProgramRunsInPlaceOfTheOld) {
  testing_support::TempDir dir;
  const fs::path exe = dir / "quillory";
  fs::copy_file(QY_EXEC_V1, exe);
  fs::permissions(exe, fs::perms(0755));
  const std::string v2 = testing_support::read_file(QY_EXEC_V2);
  testing_support::write_file(dir / "v2.gz", gzipped(v2));

  const Ran r =
      run({exe.string(), (dir / "v2.gz").string()}, {"QY_EXEC_LOCK=" + (dir / "lock").string()});
  ASSERT_EQ(r.status, 0) << r.out;
  int pid1 = 0, pid2 = 0, inherited = -1;
  char state[16] = {};
  ASSERT_EQ(std::sscanf(r.out.c_str(), "v1 %d\nv2 %d %15s %d", &pid1, &pid2, state, &inherited), 4)
      << r.out;
  EXPECT_EQ(pid1, pid2);
  EXPECT_STREQ(state, "locked");
  EXPECT_EQ(inherited, 0);
  EXPECT_EQ(testing_support::read_file(exe), v2);
  EXPECT_THAT(names_in(dir.path()), testing::ElementsAre("lock", "quillory", "v2.gz"));
}

}  // namespace

/*
 * Compiles small programs that answer, fail, hang or change themselves, and hands out their bytes
 * to the update tests. The first call of programs() starts the builds side by side through one
 * Builder, joins them and fills the tables; later calls return the same object. Both the compiler
 * and the finished programs are started by run(), which enforces a time limit and ends the child's
 * process group. The remaining helpers check an executable in place: its bytes, its answer, its
 * folder and the processes still running from it.
 */
#include "programs.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

// POSIX leaves this declaration to the program. run() copies the list for each child.
extern char** environ;

namespace updates_test {

namespace {

// The answering program; VERSION comes from the command line.
constexpr std::string_view kAnswer = R"(#include <string.h>
#include <unistd.h>
int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--self-check") == 0) {
    static const char v[] = VERSION "\n";
    return write(1, v, sizeof v - 1) == (long)(sizeof v - 1) ? 0 : 3;
  }
  return 0;
}
)";
// The reason goes to standard error and the status is 1; the table of broken programs expects both
// in one message.
constexpr std::string_view kExit1 = R"(#include <unistd.h>
int main() {
  write(2, "broken build\n", 13);
  return 1;
}
)";
// Hangs, and so does a child of its own that holds its output open.
constexpr std::string_view kHang = R"(#include <unistd.h>
int main() {
  fork();
  for (;;) pause();
}
)";
// Leaves a process behind in a session of its own, out of its process
// group, and then answers NEW (or with HANG hangs, or with FAIL exits 1).
constexpr std::string_view kLeaving = R"(#include <unistd.h>
int main() {
  int ready[2];
  if (pipe(ready) != 0) return 2;
  if (fork() == 0) {
    setsid();
    if (fork() == 0) {
      close(ready[0]);
      if (write(ready[1], "x", 1) != 1) _exit(2);
      close(ready[1]);
      for (;;) pause();
    }
    _exit(0);
  }
  // Goes on once that process is in its own session.
  close(ready[1]);
  char c;
  if (read(ready[0], &c, 1) != 1) return 2;
#if defined(HANG)
  for (;;) pause();
#elif defined(FAIL)
  return 1;
#else
  static const char v[] = VERSION "\n";
  return write(1, v, sizeof v - 1) == (long)(sizeof v - 1) ? 0 : 3;
#endif
}
)";
// Answers NEW, but first changes its own file: REPLACE puts a script that
// can never start in its place, otherwise it takes its own file's right to
// be run away.
constexpr std::string_view kSelfChanging = R"(#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>
int main(int argc, char** argv) {
  (void)argc;
#ifdef REPLACE
  char other[4096];
  snprintf(other, sizeof other, "%s.other", argv[0]);
  FILE* f = fopen(other, "w");
  if (f == NULL) return 4;
  fputs("#!/nonexistent/shell\n", f);
  fclose(f);
  chmod(other, 0755);
  if (rename(other, argv[0]) != 0) return 5;
#else
  if (chmod(argv[0], 0644) != 0) return 5;
#endif
  static const char v[] = VERSION "\n";
  return write(1, v, sizeof v - 1) == (long)(sizeof v - 1) ? 0 : 3;
}
)";
// Source of the stub library and of the missing one. Without extern "C" the symbol name would be
// mangled, and the version script below could not name it as qy_elsewhere.
constexpr std::string_view kLibrary = R"(extern "C" void qy_elsewhere() {}
)";
constexpr std::string_view kUser = R"(extern "C" void qy_elsewhere();
int main() { qy_elsewhere(); }
)";

// Writes sources and compiles them in one folder. Several threads share one Builder: its members
// are only read after construction, so no lock is needed, but each job must use file names that no
// other job writes.
class Builder {
 public:
  explicit Builder(const fs::path& dir) : dir_(dir), answer_(source("answer.cpp", kAnswer)) {}

  const fs::path& dir() const { return dir_; }

  fs::path source(const std::string& name, std::string_view text) {
    const fs::path p = dir_ / name;
    testing_support::write_file(p, std::string(text));
    return p;
  }
  // Runs the project's compiler; the output file.
  fs::path cxx(const std::string& out, std::vector<std::string> args) {
    // The caller's arguments keep their order between the compiler and -o. That matters for
    // libraries, which have to follow the source that needs them.
    args.insert(args.begin(), QY_CXX);
    args.insert(args.end(), {"-o", (dir_ / out).string()});
    must(args);
    return dir_ / out;
  }
  // Builds the answering program for one version. No shell is involved, so the quotes in
  // -DVERSION="1.0.0" reach the compiler and make VERSION a string literal; joined with "\n" it
  // gives the six bytes that the program writes.
  fs::path answering(const std::string& out, std::string_view version,
                     std::vector<std::string> flags = {}) {
    flags.insert(flags.end(),
                 {"-O1", "-DVERSION=\"" + std::string(version) + "\"", answer_.string()});
    return cxx(out, std::move(flags));
  }
  // Throws unless the command exits with 0 within a minute. run() captures standard output only,
  // so compiler errors still appear on the test's own standard error.
  static void must(const std::vector<std::string>& args) {
    const Ran r = run(args, {}, 60s);
    if (r.status != 0) throw std::runtime_error("the build of a test program failed: " + args[0]);
  }

 private:
  // Has to stay declared before answer_: members are initialised in this order, and source()
  // already reads dir_ while answer_ is being made.
  fs::path dir_;
  fs::path answer_;
};

// A program that needs GLIBC_2.99 of the C library: linked against a stub
// library that defines that version, whose name is then changed in the
// program to the C library's. The loader finds the real one, without it.
std::string needing_glibc_2_99(Builder& b) {
  const fs::path script =
      b.source("future.ver", "GLIBC_2.99 { global: qy_elsewhere; local: *; };\n");
  // The soname is what the linker records in a program that uses the library, so it is the text to
  // look for in the bytes below.
  b.cxx("libqyfuture.so",
        {"-shared", "-fPIC", "-nostdlib", "-Wl,--version-script=" + script.string(),
         "-Wl,-soname,libqyfuture.so", b.source("future_lib.cpp", kLibrary).string()});
  const fs::path user = b.cxx(
      "future", {b.source("future.cpp", kUser).string(), "-L", b.dir().string(), "-lqyfuture"});
  std::string bytes = testing_support::read_file(user);
  const std::string stub = "libqyfuture.so";
  std::string libc("libc.so.6");
  // The new name must fill exactly the old one's space, or every offset after it in the file would
  // be wrong. "libc.so.6" has 9 characters and the stub's name 14, so five zero bytes follow, and
  // a reader stops at the first.
  libc.resize(stub.size(), '\0');
  const size_t at = bytes.find(stub + '\0');
  // A second occurrence would leave open which one the loader reads, so anything but exactly one
  // match stops the build.
  if (at == std::string::npos || bytes.find(stub + '\0', at + 1) != std::string::npos) {
    throw std::runtime_error("the stub library's name is not in the program once");
  }
  bytes.replace(at, stub.size(), libc);
  return bytes;
}

}  // namespace

const Programs& programs() {
  // Initialised once, even when several threads call. If a build throws, the object stays unset
  // and the next call builds again in the same folder.
  static const std::unique_ptr<Programs> built = [] {
    static testing_support::TempDir dir;
    auto p = std::make_unique<Programs>();
    Builder b(dir.path());
    // The builds run side by side: each is a compiler start or two.
    std::string debug_only, interp, shared, glibc, missing, exit1, hang, replacing, unrunnable;
    // Each string, like each field of p set in a job, is written by one job alone and read after
    // all have ended. Only failed is shared between jobs and needs the mutex.
    std::string leaving, leaving_hang, leaving_fail;
    std::exception_ptr failed;
    std::mutex mu;
    // Declared after everything the jobs refer to, so that it is destroyed first, and its threads
    // joined, should an exception leave this function early.
    std::vector<std::jthread> jobs;
    const auto job = [&](auto work) {
      // work is copied because the parameter is gone once job() returns, while the thread may
      // still be running.
      jobs.emplace_back([&, work] {
        // An exception that left a thread would end the whole process, so it is stored and thrown
        // again after the join. If several jobs fail, the last one stored is reported.
        try {
          work();
        } catch (...) {
          std::lock_guard lock(mu);
          failed = std::current_exception();
        }
      });
    };
    // One job for both, since the debug-only file is extracted from the program built just before.
    job([&] {
      p->new_one = testing_support::read_file(b.answering("new", NEW));
      b.must(
          {QY_OBJCOPY, "--only-keep-debug", (dir / "new").string(), (dir / "debug_only").string()});
      debug_only = testing_support::read_file(dir / "debug_only");
    });
    job([&] { p->old_one = testing_support::read_file(b.answering("old", OLD)); });
    job([&] {
      p->fixed_address =
          testing_support::read_file(b.answering("fixed", NEW, {"-static", "-no-pie"}));
    });
    // The program file exists, but its loader does not. The kernel then fails the start with the
    // same error as for a missing file.
    job([&] {
      interp = testing_support::read_file(
          b.answering("interp", NEW, {"-Wl,--dynamic-linker=/nonexistent/ld-quillory.so.9"}));
    });
    job([&] {
      shared = testing_support::read_file(b.answering("shared.so", NEW, {"-shared", "-fPIC"}));
    });
    job([&] { glibc = needing_glibc_2_99(b); });
    // The library exists when the program is linked, but no run path is recorded, so the loader
    // does not search this folder at start.
    job([&] {
      b.cxx("libqygone.so", {"-shared", "-fPIC", b.source("gone_lib.cpp", kLibrary).string()});
      missing = testing_support::read_file(b.cxx(
          "gone", {b.source("gone.cpp", kUser).string(), "-L", dir.path().string(), "-lqygone"}));
    });
    job([&] {
      exit1 = testing_support::read_file(
          b.cxx("exit1", {"-O1", "-static-pie", b.source("exit1.cpp", kExit1).string()}));
    });
    job([&] {
      hang = testing_support::read_file(
          b.cxx("hang", {"-O1", "-static-pie", b.source("hang.cpp", kHang).string()}));
    });
    job([&] {
      const fs::path src = b.source("self_changing.cpp", kSelfChanging);
      const std::string version = "-DVERSION=\"" + std::string(NEW) + "\"";
      replacing = testing_support::read_file(
          b.cxx("replacing", {"-O1", "-DREPLACE", version, src.string()}));
      unrunnable = testing_support::read_file(b.cxx("unrunnable", {"-O1", version, src.string()}));
    });
    job([&] {
      const fs::path src = b.source("leaving.cpp", kLeaving);
      const std::string version = "-DVERSION=\"" + std::string(NEW) + "\"";
      leaving = testing_support::read_file(b.cxx("leaving", {"-O1", version, src.string()}));
      leaving_hang = testing_support::read_file(
          b.cxx("leaving_hang", {"-O1", "-DHANG", version, src.string()}));
      leaving_fail = testing_support::read_file(
          b.cxx("leaving_fail", {"-O1", "-DFAIL", version, src.string()}));
    });
    // Destroying a jthread joins it, so every build has ended after this line. Neither failed nor
    // the strings may be read before it.
    jobs.clear();
    if (failed) std::rethrow_exception(failed);
    p->broken = {
        {"a debug-only file", debug_only, "cannot be started: Exec format error"},
        {"a loader this machine lacks", interp, "cannot be started: No such file or directory"},
        {"a symbol version the C library lacks", glibc, "GLIBC_2.99"},
        {"a library that is missing", missing, "libqygone.so"},
        {"a shared library", shared, "killed by signal"},
        {"a program that exits 1", exit1, "exits with status 1 at start: \"broken build\""},
        {"a program that hangs", hang, "gave no answer within"},
        {"another version", p->old_one, "answers \"1.0.0\\n\", not the promised version"},
        {"a program that replaces its own file", replacing, "changed its own file"},
        {"a program that makes its own file unrunnable", unrunnable, "changed its own file"},
    };
    p->leaving = {
        {"one that proves itself", leaving, ""},
        {"one that hangs", leaving_hang, "gave no answer within"},
        {"one that exits 1", leaving_fail, "exits with status 1 at start"},
    };
    return p;
  }();
  return *built;
}

// Runs argv[0] with env added to the inherited environment and returns its standard output and
// exit status. argv must not be empty, and its first entry must be a path, since posix_spawn does
// not search PATH. One limit covers both reading the output and waiting for the exit.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
        std::chrono::milliseconds limit) {
  int pipe_fds[2];
  // Several threads call this at once. Without O_CLOEXEC a child started by another thread would
  // inherit this write end and hold back the end of the output. The copy made as standard output
  // does not carry the flag.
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
  // A group of its own, so that nothing it starts outlives the run.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 means a new group whose id is the child's pid, which is what the kill of -pid below
  // relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(pipe_fds[1]);
  Ran r;
  if (rc != 0) {
    ::close(pipe_fds[0]);
    return r;
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  char buf[256];
  // Ends when the last holder of the write end has closed it or the time is up. A grandchild may
  // hold it open after the child has ended, as the hanging program's does, so the limit is needed
  // even then.
  for (;;) {
    // Worked out anew in each round, so that output arriving in small pieces cannot stretch the
    // limit.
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
  siginfo_t info{};
  // WNOWAIT leaves the ended child unreaped, so its pid cannot pass to another process before the
  // kills below. With WNOHANG the call also succeeds when nothing has ended, hence the reset of
  // si_pid and the check of it.
  while (std::chrono::steady_clock::now() < deadline) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == pid) {
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  // The status counts only if the exit was seen before the kill. After a timeout or a death by
  // signal the default of Ran stays.
  if (info.si_pid == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

bool namespaces_allowed() {
  // Without a stack argument this clone behaves like fork. The child leaves through _exit, so that
  // it does not run the test program's exit handlers or flush its copied buffers.
  const pid_t pid = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD | CLONE_NEWUSER | CLONE_NEWPID,
                                                 nullptr, nullptr, nullptr, nullptr));
  if (pid == 0) ::_exit(0);
  if (pid < 0) return false;
  ::waitpid(pid, nullptr, 0);
  return true;
}

// Puts success and failure into one string for a single comparison: the output as written, line
// end included, or "exit " and the status.
std::string answer_of(const fs::path& exe) {
  const Ran r = run({exe.string(), "--self-check"}, {}, 10s);
  return r.status == 0 ? r.out : "exit " + std::to_string(r.status);
}

InPlace::InPlace() {
  testing_support::write_file(exe, old);
  fs::permissions(exe, fs::perms(0755));
}

// Checks that the old program is intact, still answers, is alone in its folder and has no process
// left running from there. The bytes are compared inside EXPECT_TRUE so that a failure does not
// print a whole binary. The last check polls, since a killed process may take a moment to
// disappear.
void InPlace::expect_untouched() const {
  EXPECT_TRUE(testing_support::read_file(exe) == old);
  EXPECT_EQ(answer_of(exe), std::string(OLD) + "\n");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().filename());
  EXPECT_THAT(names, testing::ElementsAre("quillory"));
  EXPECT_TRUE(soon([&] { return running_from(dir.path()).empty(); }));
}

// Tests the condition before the clock, so done() runs at least once even with a limit of zero,
// and once more after the last sleep.
bool soon(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Finds processes by the file they execute. The kernel reports that path resolved, so dir must be
// absolute and free of symbolic links. Programs in subfolders do not count.
std::vector<int> running_from(const fs::path& dir) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read, or belong to another user. Its link is
    // then unreadable and it is passed over.
    std::error_code link_ec;
    const fs::path exe = fs::read_symlink(e.path() / "exe", link_ec);
    if (!link_ec && exe.parent_path() == dir) out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace updates_test

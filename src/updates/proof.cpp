// A new program proves that it starts before it replaces the running one:
// it is started in its check mode and must answer with its version. No
// reading of its header can tell whether its loader, its libraries and its
// symbol versions are there, or whether it exits, crashes or hangs at
// start; running it can.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "common/fd.h"
#include "config/config.h"
#include "text/text.h"
#include "updates/executable.h"
#include "updates/updates.h"

namespace updates {

namespace {

using Clock = std::chrono::steady_clock;

// What is kept of each output stream; the rest is read and dropped.
constexpr size_t OUTPUT_CAP = 4096;
// How long to sleep between looks at a child whose end cannot be waited
// for (kernels without pidfd_open).
constexpr auto TICK = std::chrono::milliseconds(10);

std::string errno_text(std::string_view what, int err = errno) {
  return fmt::format("{}: {}", what, std::strerror(err));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

// A pipe whose ends are closed on exec; this process's end does not block.
Checked<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return Bad(errno_text("pipe"));
  Pipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
  const int flags = ::fcntl(p.read.get(), F_GETFL);
  if (flags < 0 || ::fcntl(p.read.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    return Bad(errno_text("pipe"));
  }
  return p;
}

// What the child needs between fork and exec, made before the fork: the
// child may only make async-signal-safe calls.
struct Launch {
  const char* path;
  char* const* argv;
  char* const* envp;
  int in;           // standard input
  int out;          // standard output
  int err;          // standard error
  int report;       // gets the exec's errno when it fails
  int report_read;  // this process's end of it, which the child closes
  // With namespaces of its own: its user and group ids as they are here.
  bool contained;
  const char* uid_map;
  const char* gid_map;
  int open_max;
};

[[noreturn]] void fail_in_child(int report) {
  const int err = errno;
  (void)!::write(report, &err, sizeof err);
  ::_exit(127);
}

// Writes `text` to the file at `path`, as far as the kernel lets it.
void put(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return;
  (void)!::write(fd, text, std::strlen(text));
  ::close(fd);
}

// The child: its own process group, killed when the thread that started
// it ends, default signal handling, the three standard streams and no
// other descriptor (the report pipe closes on exec), no environment.
[[noreturn]] void become_program(const Launch& l) {
  ::close(l.report_read);
  if (l.contained) {
    // Seen from inside, the ids stay the user's own.
    put("/proc/self/uid_map", l.uid_map);
    put("/proc/self/setgroups", "deny");
    put("/proc/self/gid_map", l.gid_map);
  }
  ::setpgid(0, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(l.report);
  // The parent is gone already when nothing reads the report pipe.
  pollfd alive{.fd = l.report, .events = POLLOUT, .revents = 0};
  if (::poll(&alive, 1, 0) < 0 || (alive.revents & POLLERR) != 0) ::_exit(127);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  if (::dup2(l.in, STDIN_FILENO) < 0 || ::dup2(l.out, STDOUT_FILENO) < 0 ||
      ::dup2(l.err, STDERR_FILENO) < 0) {
    fail_in_child(l.report);
  }
  // Every descriptor above the standard ones but the report pipe.
  const auto close_from = [](int first, int last) {
    if (first > last) return;
    if (::close_range(static_cast<unsigned>(first), static_cast<unsigned>(last), 0) == 0) return;
    for (int fd = first; fd <= last; ++fd) ::close(fd);
  };
  close_from(3, l.report - 1);
  if (::close_range(static_cast<unsigned>(l.report) + 1, ~0U, 0) != 0) {
    close_from(l.report + 1, l.open_max - 1);
  }
  ::execve(l.path, l.argv, l.envp);
  fail_in_child(l.report);
}

// The started program's process group: killed, and the program reaped,
// on every way out.
class Started {
 public:
  explicit Started(pid_t pid) : pid_(pid) {}
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() { end(); }

  pid_t pid() const { return pid_; }

  // Kills what is left of the group, then reaps the program. The program
  // is reaped last: until then its pid cannot name another process group.
  void end() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }

 private:
  pid_t pid_;
};

// Starts `path` with the one argument `arg`, its output into `out` and
// `err`; `exec_errno` is set when the exec failed.
Checked<pid_t> launch(const fs::path& path, const std::string& arg, int out, int err,
                      int& exec_errno) {
  const UniqueFd devnull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devnull) return Bad(errno_text("open /dev/null"));
  auto report = TRY(make_pipe());
  const std::string program = path.string();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(arg.c_str()), nullptr};
  char* envp[] = {nullptr};
  const long open_max = ::sysconf(_SC_OPEN_MAX);
  const std::string uid_map = fmt::format("{0} {0} 1\n", ::geteuid());
  const std::string gid_map = fmt::format("{0} {0} 1\n", ::getegid());
  Launch l{.path = program.c_str(),
           .argv = argv,
           .envp = envp,
           .in = devnull.get(),
           .out = out,
           .err = err,
           .report = report.write.get(),
           .report_read = report.read.get(),
           .contained = true,
           .uid_map = uid_map.c_str(),
           .gid_map = gid_map.c_str(),
           .open_max = open_max > 0 && open_max < 65536 ? static_cast<int>(open_max) : 65536};

  // No signal reaches the child before it has set its handlers back.
  sigset_t all;
  sigset_t before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  // The program is the first process of a process namespace of its own, so
  // that whatever it starts, even in a session of its own, ends with it.
  // Where the kernel does not let an ordinary user have one, its process
  // group is all there is.
  pid_t pid = static_cast<pid_t>(::syscall(SYS_clone, SIGCHLD | CLONE_NEWUSER | CLONE_NEWPID,
                                           nullptr, nullptr, nullptr, nullptr));
  if (pid < 0) {
    l.contained = false;
    pid = ::fork();
  }
  if (pid == 0) become_program(l);
  const int fork_errno = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (pid < 0) return Bad(errno_text("fork", fork_errno));
  // Whichever of the two comes first puts the child in its own group, so
  // that killing the group never misses it.
  ::setpgid(pid, pid);

  report.write.reset();
  exec_errno = 0;
  int got = 0;
  ssize_t n = 0;
  for (;;) {
    pollfd p{.fd = report.read.get(), .events = POLLIN, .revents = 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) break;
    n = ::read(report.read.get(), &got, sizeof got);
    if (n >= 0 || (errno != EINTR && errno != EAGAIN)) break;
  }
  if (n == static_cast<ssize_t>(sizeof got)) exec_errno = got;
  return pid;
}

// Reads what `fd` holds now into `into`, up to its cap; false at its end.
bool drain(int fd, std::string& into) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n == 0) return false;
    if (n < 0) return errno == EAGAIN || errno == EINTR;
    const size_t room = OUTPUT_CAP - std::min(OUTPUT_CAP, into.size());
    into.append(buf, std::min(room, static_cast<size_t>(n)));
  }
}

// The program's own words in a reason, on one line and not too long.
std::string shown(std::string_view said) {
  return text::quoted(said.substr(0, 240));
}

// The first line the program wrote to standard error, for the reason.
std::string first_line(std::string_view err) {
  const size_t start = err.find_first_not_of("\r\n");
  if (start == std::string_view::npos) return "";
  err.remove_prefix(start);
  return ": " + shown(err.substr(0, err.find_first_of("\r\n")));
}

}  // namespace

int answer_self_check() {
  const std::string line = fmt::format("{}\n", config::VERSION);
  return ::write(STDOUT_FILENO, line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0
                                                                                               : 1;
}

Checked<void> prove_program(const fs::path& program, const Proof& proof) {
  auto out = TRY(make_pipe());
  auto err = TRY(make_pipe());
  int exec_errno = 0;
  Started started(
      TRY(launch(program, std::string(SELF_CHECK), out.write.get(), err.write.get(), exec_errno)));
  out.write.reset();
  err.write.reset();
  if (exec_errno != 0) {
    return Bad(fmt::format("the new program cannot be started: {}", std::strerror(exec_errno)));
  }

  // Where the kernel has them, a descriptor that wakes when the program
  // ends; without, a look every tick.
  const UniqueFd ended(static_cast<int>(::syscall(SYS_pidfd_open, started.pid(), 0)));
  const auto deadline = Clock::now() + proof.limit;
  std::string said;
  std::string complained;
  bool out_open = true;
  bool err_open = true;
  siginfo_t info{};
  for (;;) {
    info.si_pid = 0;
    if (::waitid(P_PID, static_cast<id_t>(started.pid()), &info, WEXITED | WNOHANG | WNOWAIT) ==
            0 &&
        info.si_pid == started.pid()) {
      break;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      return Bad(fmt::format("the new program gave no answer within {} ms", proof.limit.count()));
    }
    pollfd fds[] = {{.fd = out_open ? out.read.get() : -1, .events = POLLIN, .revents = 0},
                    {.fd = err_open ? err.read.get() : -1, .events = POLLIN, .revents = 0},
                    {.fd = ended.get(), .events = POLLIN, .revents = 0}};
    const auto wait = ended ? left : std::min<std::chrono::milliseconds>(left, TICK);
    if (::poll(fds, 3, static_cast<int>(wait.count())) < 0 && errno != EINTR) {
      return Bad(errno_text("poll"));
    }
    if (out_open) out_open = drain(out.read.get(), said);
    if (err_open) err_open = drain(err.read.get(), complained);
  }
  // Ended: whatever it left running goes with it, and what it wrote is
  // read to the last byte that is there.
  ::kill(-started.pid(), SIGKILL);
  drain(out.read.get(), said);
  drain(err.read.get(), complained);
  started.end();

  if (info.si_code == CLD_EXITED && info.si_status != 0) {
    return Bad(fmt::format("the new program exits with status {} at start{}", info.si_status,
                           first_line(complained)));
  }
  if (info.si_code != CLD_EXITED) {
    const char* name = ::sigdescr_np(info.si_status);
    return Bad(fmt::format("the new program is killed by signal {} ({}) at start{}", info.si_status,
                           name != nullptr ? name : "unknown", first_line(complained)));
  }
  if (said != proof.version + "\n") {
    return Bad(fmt::format("the new program answers {}, not the promised version {}", shown(said),
                           text::quoted(proof.version)));
  }
  return {};
}

}  // namespace updates

/*
 * Runs the lua5.4 interpreter on a Lua file through a dump script, reads the JSON it prints as a
 * value, and can tell where two such values first differ. lua_globals finds the interpreter on
 * PATH, lets run start it and collect its output under a time limit, and parses the result. A
 * missing interpreter, a failed start, a timeout or a failed script comes back as an error.
 */
#include "lua_dump.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "text/text.h"

// POSIX leaves this declaration to the program; it is passed on so that the child gets our
// environment.
extern char** environ;

namespace luasv_test {
namespace {

struct Finished {
  // The raw value from waitpid, to be taken apart with WIFEXITED and WEXITSTATUS.
  int status;
  std::string out;
  std::string err;
};

// argv[0] must be a path. Standard output and error are collected until the
// process ends or the deadline passes (then it is killed).
Result<Finished> run(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  int out_pipe[2], err_pipe[2];
  // The child should keep only the copies made by dup2 as its descriptors 1 and 2, which do not
  // inherit the close-on-exec flag.
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return Err("pipe failed");
  if (pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return Err("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // Our copies of the write ends must go, or the reads below would never see the end of the output
  // and the loop would run until the deadline.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    close(err_pipe[0]);
    return Err(fmt::format("cannot start {}: error {}", argv[0], rc));
  }

  Finished f{};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Both pipes are watched together, since a child blocked on a full error pipe would never finish
  // its standard output.
  std::array<pollfd, 2> fds{pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
  std::array<std::string*, 2> sinks{&f.out, &f.err};
  int open_fds = 2;
  bool timed_out = false;
  char buf[65536];
  while (open_fds > 0) {
    // Worked out anew each round, so the limit covers the whole run and not each wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    if (poll(fds.data(), fds.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        // poll skips negative descriptors, so -1 marks a finished stream.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  // Killed before the wait, which would otherwise last as long as the process does. The wait
  // follows in either case, so that no zombie is left.
  if (timed_out) kill(pid, SIGKILL);
  waitpid(pid, &f.status, 0);
  if (timed_out) return Err(fmt::format("{} ran longer than {} s", argv[0], limit.count()));
  return f;
}

}  // namespace

Result<std::string> lua_interpreter() {
  const char* path_env = std::getenv("PATH");
  std::string_view dirs = path_env ? path_env : "/usr/bin:/bin";
  while (true) {
    size_t colon = dirs.find(':');
    // For the last directory colon is npos, and substr then takes all that remains.
    std::filesystem::path candidate = std::filesystem::path(dirs.substr(0, colon)) / "lua5.4";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return Err("lua5.4 is not installed: the differential test needs it (scripts/setup installs it)");
}

Result<json::Value> lua_globals(const std::string& lua_file) {
  std::string lua = TRY(lua_interpreter());
  Finished f = TRY(run({lua, LUASV_DUMP_SCRIPT, lua_file}, std::chrono::seconds(60)));
  // Death by a signal counts as failure just like a non-zero exit code.
  if (!WIFEXITED(f.status) || WEXITSTATUS(f.status) != 0) {
    return Err(fmt::format("lua5.4 failed on {}: {}", lua_file, f.err));
  }
  // Ill-formed UTF-8 occurs only inside strings and never swallows the ASCII
  // quote that ends one, so replacing it over the whole text decodes every
  // string the way our reader does.
  auto v = json::parse(text::decode_lossy(f.out), {.max_depth = 10'000});
  if (!v) return Err(fmt::format("the dump of {} is not JSON: {}", lua_file, v.error().text));
  return std::move(*v);
}

// Gives an empty string for equal values, otherwise a path to the first difference. Each level
// puts its own step in front of what the level below returned: ": ours 1 vs theirs 2" becomes
// "[1]: ours 1 vs theirs 2" and then ".a[1]: ours 1 vs theirs 2".
std::string first_difference(const json::Value& ours, const json::Value& theirs) {
  if (ours == theirs) return "";
  if (ours.kind() != theirs.kind() || ours.size() != theirs.size() ||
      !(ours.is_array() || ours.is_object())) {
    return fmt::format(": ours {} vs theirs {}", json::to_string(ours).substr(0, 200),
                       json::to_string(theirs).substr(0, 200));
  }
  if (ours.is_array()) {
    for (size_t i = 0; i < ours.size(); ++i) {
      std::string d = first_difference(ours[i], theirs[i]);
      if (!d.empty()) return fmt::format("[{}]{}", i, d);
    }
  }
  // Walking our members is enough, because the sizes are equal here: a key that only theirs has
  // means that one of ours is missing there.
  for (const json::Member& m : ours.as_object()) {
    const json::Value* other = theirs.find(m.key());
    if (!other) return fmt::format(".{}: only ours has it", m.key());
    std::string d = first_difference(m.value(), *other);
    if (!d.empty()) return fmt::format(".{}{}", m.key(), d);
  }
  return ": keys differ";
}

}  // namespace luasv_test

// The program's own file replaced by a bundle, on copies in temporary
// folders.
#include <elf.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <random>

#include "programs.h"
#include "update_app.h"
#include "updates/executable.h"

namespace {

using namespace updates_test;
using testing::ElementsAre;
using testing::HasSubstr;

const updates::Proof kNew{.version = std::string(NEW)};

struct Program : testing::Test, InPlace {};

// Runs `body` in a child process as an unprivileged user when the test runs
// as root (root writes anywhere), otherwise as it is; its exit status, or
// -1 when it did not end in time.
int as_ordinary_user(const std::function<int()>& body) {
  if (::geteuid() != 0) return body();
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(body());
  }
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(5ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

TEST_F(Program, ReplacedWholeWhileTheOldOneStaysReadable) {
  const int open_fd = ::open(exe.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(open_fd, 0);

  auto done = updates::replace_executable(exe, gzipped(programs().new_one), kNew);
  ASSERT_TRUE(done) << done.error();
  EXPECT_TRUE(testing_support::read_file(exe) == programs().new_one);
  EXPECT_EQ(answer_of(exe), std::string(NEW) + "\n");
  struct stat st;
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_THAT(names_in(dir.path()), ElementsAre("quillory"));  // no file left behind

  // The running program's open file still holds the old bytes.
  char buf[256] = {};
  const ssize_t n = ::pread(open_fd, buf, sizeof buf, 0);
  ::close(open_fd);
  EXPECT_EQ(std::string(buf, static_cast<size_t>(std::max<ssize_t>(n, 0))), old.substr(0, 256));
}

TEST_F(Program, TheModeIsTheProgramsWhateverTheUmask) {
  const mode_t before = ::umask(077);
  auto done = updates::replace_executable(exe, gzipped(programs().new_one), kNew);
  ::umask(before);
  ASSERT_TRUE(done) << done.error();
  struct stat st;
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(Program, RefusedBundlesLeaveTheProgramAsItWas) {
  const std::string good = gzipped(program("new"));
  struct Case {
    const char* name;
    std::string bundle;
    const char* why;
  } cases[] = {
      {"not gzip", program("new"), "not valid gzip"},
      {"empty", "", "ends before"},
      {"truncated", good.substr(0, good.size() - 9), "ends before"},
      {"bytes after the gzip data", good + "x", "bytes after"},
      {"not ELF", gzipped("#!/bin/sh\n"), "ELF"},
      {"shorter than the ELF magic",
       gzipped("\x7f"
               "E"),
       "ELF"},
      {"over the cap", gzipped(program(std::string(2000, 'x'))), "beyond 1024 bytes"},
      {"only the ELF magic",
       gzipped("\x7f"
               "ELF"),
       "too short for an ELF header"},
      {"another machine",
       gzipped(program("new",
                       [](auto& eh, auto&) {
                         eh.e_machine = eh.e_machine == EM_X86_64 ? EM_AARCH64 : EM_X86_64;
                       })),
       "for machine"},
      {"another class",
       gzipped(program("new", [](auto& eh, auto&) { eh.e_ident[EI_CLASS] = ELFCLASS32; })),
       "ELF class"},
      {"another byte order",
       gzipped(program("new",
                       [](auto& eh, auto&) {
                         eh.e_ident[EI_DATA] =
                             eh.e_ident[EI_DATA] == ELFDATA2LSB ? ELFDATA2MSB : ELFDATA2LSB;
                       })),
       "byte order"},
      {"another type", gzipped(program("new", [](auto& eh, auto&) { eh.e_type = ET_REL; })),
       "ELF type"},
      {"a header table past the end",
       gzipped(program("new", [](auto& eh, auto&) { eh.e_phoff = 1 << 20; })),
       "no sane program header table"},
      {"header entries of another size",
       gzipped(program("new", [](auto& eh, auto&) { eh.e_phentsize = 32; })),
       "no sane program header table"},
      {"no header entries", gzipped(program("new", [](auto& eh, auto&) { eh.e_phnum = 0; })),
       "no sane program header table"},
      {"nothing to load", gzipped(program("new", [](auto&, auto& ph) { ph.p_type = PT_NOTE; })),
       "no loadable segment"},
      {"a segment past the end",
       gzipped(program("new", [](auto&, auto& ph) { ph.p_filesz = 1 << 20; })), "beyond its end"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = updates::replace_executable(exe, c.bundle, kNew, 1024);
    ASSERT_FALSE(done);
    EXPECT_THAT(done.error().text, HasSubstr(c.why));
    EXPECT_TRUE(testing_support::read_file(exe) == old);
    EXPECT_THAT(names_in(dir.path()), ElementsAre("quillory"));
  }
  // At the cap it goes in.
  const std::string& exact = programs().new_one;
  EXPECT_FALSE(updates::replace_executable(exe, gzipped(exact), kNew, exact.size() - 1));
  EXPECT_TRUE(updates::replace_executable(exe, gzipped(exact), kNew, exact.size()));
  EXPECT_TRUE(testing_support::read_file(exe) == exact);
}

// Signed programs whose header is fine but that cannot start here, or do
// not answer as the release promised: only running them shows it.
TEST_F(Program, ProgramsThatCannotStartAreRefused) {
  for (const Broken& b : programs().broken) {
    SCOPED_TRACE(b.name);
    auto done =
        updates::replace_executable(exe, gzipped(b.bytes), {.version = kNew.version, .limit = 1s});
    EXPECT_FALSE(done);
    if (!done) {
      EXPECT_THAT(done.error().text, HasSubstr(b.why));
      // One line, whatever the program wrote.
      EXPECT_EQ(done.error().text.find('\n'), std::string::npos);
    }
    expect_untouched();
    testing_support::write_file(exe, old);  // the next case starts from the old program
  }
}

// A build at a fixed address (a static one, ELF type EXEC) is a program
// like any other once it proves itself.
TEST_F(Program, AFixedAddressBuildIsInstalled) {
  const std::string& fixed = programs().fixed_address;
  ElfW(Ehdr) eh;
  ASSERT_GE(fixed.size(), sizeof eh);
  std::memcpy(&eh, fixed.data(), sizeof eh);
  ASSERT_EQ(eh.e_type, ET_EXEC);
  auto done = updates::replace_executable(exe, gzipped(fixed), kNew);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(answer_of(exe), std::string(NEW) + "\n");
}

// Random changes to a real program's headers: each one is refused with
// the program as it was, or installed and starts.
TEST_F(Program, MutatedHeadersAreRefusedOrStart) {
  const std::string& good = programs().new_one;
  ElfW(Ehdr) eh;
  std::memcpy(&eh, good.data(), sizeof eh);
  const size_t headers = eh.e_phoff + size_t{eh.e_phnum} * eh.e_phentsize;
  ASSERT_LE(headers, good.size());
  std::mt19937 random(43);
  int installed = 0;
  for (int i = 0; i < 200; ++i) {
    std::string mutant = good;
    const int changes = 1 + static_cast<int>(random() % 3);
    for (int k = 0; k < changes; ++k) {
      mutant[random() % headers] = static_cast<char>(random());
    }
    SCOPED_TRACE(testing::Message() << "mutant " << i);
    auto done =
        updates::replace_executable(exe, gzipped(mutant), {.version = kNew.version, .limit = 2s});
    if (done) {
      ++installed;
      ASSERT_EQ(answer_of(exe), std::string(NEW) + "\n");
      testing_support::write_file(exe, old);
    } else {
      ASSERT_TRUE(testing_support::read_file(exe) == old) << done.error();
      ASSERT_THAT(names_in(dir.path()), ElementsAre("quillory"));
    }
  }
  expect_untouched();
  // Some changes touch nothing that matters at start.
  EXPECT_GT(installed, 0);
}

// This build's own program, as a release is made of it (without its debug
// information), proves itself and is installed.
TEST_F(Program, ThisBuildsOwnProgramProvesItself) {
  const fs::path stripped = dir / "release";
  ASSERT_EQ(run({QY_OBJCOPY, "--strip-debug", QY_QUILLORY, stripped.string()}).status, 0);
  const std::string bundle = gzipped(testing_support::read_file(stripped));
  fs::remove(stripped);

  auto refused = updates::replace_executable(exe, bundle, kNew);
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().text, HasSubstr("not the promised version \"99.0.0\""));
  expect_untouched();

  const std::string version(config::VERSION);
  auto done = updates::replace_executable(exe, bundle, {.version = version});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(answer_of(exe), version + "\n");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("quillory"));
}

// An install killed while it writes the new program leaves nothing
// beside the program: the file had no name yet.
TEST_F(Program, AKilledInstallLeavesNothingBehind) {
  const std::string bundle = gzipped(program(std::string(size_t{256} << 20, '\0')));
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)updates::replace_executable(exe, bundle, kNew);
    ::_exit(0);
  }
  // Killed as soon as it holds the new file open.
  const fs::path fds = fs::path("/proc") / std::to_string(pid) / "fd";
  bool writing = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!writing && std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(fds, ec)) {
      std::error_code link_ec;
      if (fs::read_symlink(e.path(), link_ec).string().starts_with(dir.path().string() + "/")) {
        writing = true;
      }
    }
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(writing);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the install ended before it was killed";
  EXPECT_THAT(names_in(dir.path()), ElementsAre("quillory"));
  EXPECT_TRUE(testing_support::read_file(exe) == old);
}

// An install killed while the new program proves itself: the program it
// started goes with it, and what is left beside the program (its name
// while it was tried) is cleared at the next start.
TEST_F(Program, AnInstallKilledDuringTheProofLeavesNoProgramRunning) {
  const std::string& hang = programs().broken[6].bytes;
  ASSERT_EQ(programs().broken[6].name, "a program that hangs");
  const std::string bundle = gzipped(hang);
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    (void)updates::replace_executable(exe, bundle, {.version = kNew.version, .limit = 60s});
    ::_exit(0);
  }
  // Killed once the program it tries runs.
  std::vector<int> tried;
  const bool started = soon([&] { return !(tried = running_from(dir.path())).empty(); });
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(started);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the install ended before it was killed";
  // The program the installer started dies with it, and so does what it
  // started in turn, where the kernel gives it namespaces of its own.
  // (Elsewhere those outlive it; they are swept here.)
  if (namespaces_allowed()) {
    EXPECT_TRUE(soon([&] { return running_from(dir.path()).empty(); }));
  }
  const auto parent_of = [](int p) {
    int ppid = -1;
    const std::string stat =
        testing_support::read_file(fs::path("/proc") / std::to_string(p) / "stat");
    const size_t close = stat.rfind(')');
    if (close != std::string::npos) std::sscanf(stat.c_str() + close + 1, " %*c %d", &ppid);
    return ppid;
  };
  std::vector<int> direct;
  for (int p : tried) {
    if (parent_of(p) == pid) direct.push_back(p);
  }
  EXPECT_TRUE(soon([&] {
    const auto now = running_from(dir.path());
    return std::ranges::none_of(direct, [&](int p) { return std::ranges::count(now, p) > 0; });
  }));
  for (int p : running_from(dir.path())) ::kill(p, SIGKILL);
  updates::forget_unfinished(exe);
  EXPECT_THAT(names_in(dir.path()), ElementsAre("quillory"));
  EXPECT_TRUE(testing_support::read_file(exe) == old);
}

// Whatever the new program starts while it proves itself ends with the
// check, whether it proves itself or not, even what it started in a
// session of its own.
TEST_F(Program, NothingTheProgramStartsOutlivesTheCheck) {
  if (!namespaces_allowed()) {
    GTEST_SKIP() << "this kernel gives an ordinary user no namespaces of its own";
  }
  for (const auto& leaving : programs().leaving) {
    SCOPED_TRACE(leaving.name);
    const InPlace here;
    auto done = updates::replace_executable(here.exe, gzipped(leaving.bytes),
                                            {.version = kNew.version, .limit = 1s});
    if (leaving.why.empty()) {
      EXPECT_TRUE(done) << done.error();
    } else {
      EXPECT_THAT(done ? "" : done.error().text, HasSubstr(leaving.why));
    }
    EXPECT_TRUE(soon([&] { return running_from(here.dir.path()).empty(); }, 3s));
    for (int p : running_from(here.dir.path())) ::kill(p, SIGKILL);
  }
}

// Where the file system makes no unnamed files, a killed install leaves a
// named one; the next start clears such files away, and only them.
TEST_F(Program, LeftoversOfKilledInstallsAreCleared) {
  for (const char* name : {".quillory.update-0123456789ab", ".quillory.update-ffffffffffff"}) {
    testing_support::write_file(dir / name, program("half"));
  }
  const std::vector<std::string> others{".other.update-0123456789ab", ".quillory.update-0123",
                                        ".quillory.update-0123456789AB", "notes.txt"};
  for (const auto& name : others) testing_support::write_file(dir / name, "keep");
  fs::create_directory(dir / ".quillory.update-aaaaaaaaaaaa");  // not a file
  updates::forget_unfinished(exe);
  EXPECT_THAT(names_in(dir.path()),
              ElementsAre(".other.update-0123456789ab", ".quillory.update-0123",
                          ".quillory.update-0123456789AB", ".quillory.update-aaaaaaaaaaaa",
                          "notes.txt", "quillory"));
}

// A packaged install: the program's folder belongs to someone else.
TEST_F(Program, AnUnwritableFolder) {
  const fs::path locked = dir / "locked";
  const fs::path open = dir / "open";
  fs::create_directories(locked);
  fs::create_directories(open);
  testing_support::write_file(locked / "quillory", old);
  testing_support::write_file(open / "quillory", old);
  fs::permissions(dir.path(), fs::perms(0755));
  fs::permissions(locked, fs::perms(0555));
  fs::permissions(open, fs::perms(0777));
  const std::string bundle = gzipped(programs().new_one);

  const int status = as_ordinary_user([&] {
    if (updates::cannot_replace(open / "quillory")) return 1;
    const auto why = updates::cannot_replace(locked / "quillory");
    if (!why || why->find("is not writable") == std::string::npos) return 2;
    if (updates::replace_executable(locked / "quillory", bundle, kNew)) return 3;
    if (!updates::replace_executable(open / "quillory", bundle, kNew)) return 4;
    return 0;
  });
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(testing_support::read_file(locked / "quillory") == old);
  EXPECT_THAT(names_in(locked), ElementsAre("quillory"));
  EXPECT_TRUE(testing_support::read_file(open / "quillory") == programs().new_one);
  EXPECT_TRUE(updates::cannot_replace(dir / "missing" / "quillory"));
}

TEST(OwnExecutable, IsThisProgram) {
  auto exe = updates::own_executable();
  ASSERT_TRUE(exe) << exe.error();
  EXPECT_EQ(exe->filename(), "updates_test");
  EXPECT_TRUE(fs::is_regular_file(*exe));
}

}  // namespace

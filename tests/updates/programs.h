#pragma once
// Real programs for the install tests, built when first asked for with the
// project's own compiler and binary tools: programs that answer the check
// mode with a version, and signed programs that can never start here.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace updates_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The version of the program in place, and the one a release promises
// (newer than this build's, so that the fake update service offers it).
inline constexpr std::string_view OLD = "1.0.0";
inline constexpr std::string_view NEW = "99.0.0";

// A program that cannot replace the running one, and what its refusal says.
struct Broken {
  std::string name;
  std::string bytes;
  std::string why;
};

struct Programs {
  std::string old_one;  // answers OLD
  std::string new_one;  // answers NEW
  // A static build at a fixed address (ELF type EXEC) that answers NEW.
  std::string fixed_address;
  // Each way a program can fail to prove itself NEW.
  std::vector<Broken> broken;
  // Programs that leave a process running in a session of their own, and
  // what the check says of each ("" when it proves itself).
  std::vector<Broken> leaving;
};

// Whether this kernel lets an ordinary user start a process in user and
// process namespaces of its own.
bool namespaces_allowed();

// Built once per test process; a failed build fails the test that asks.
const Programs& programs();

struct Ran {
  std::string out;
  int status = -1;  // the exit status; -1 when it did not end in time
};

// Runs `argv` with this process's environment and `env` added, its
// standard output read to the end.
Ran run(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
        std::chrono::milliseconds limit = 20s);

// What the program at `exe` answers in its check mode, run by the test
// itself: its version and a line end when it starts.
std::string answer_of(const fs::path& exe);

// The old program in place, in a folder of its own, as an install finds it.
struct InPlace {
  testing_support::TempDir dir;
  fs::path exe = dir / "quillory";
  const std::string& old = programs().old_one;
  InPlace();
  // The program in place is the old one, it still starts, and nothing is
  // left beside it: no file, no process.
  void expect_untouched() const;
};

// Whether `done` comes true within `limit`, asked every few milliseconds.
bool soon(const std::function<bool()>& done, std::chrono::milliseconds limit = 15s);

// The processes whose program is a file in `dir`.
std::vector<int> running_from(const fs::path& dir);

}  // namespace updates_test

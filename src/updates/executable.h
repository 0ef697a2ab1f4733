#pragma once
// The program's own file on Linux, and its replacement by an update bundle:
// the new program, gzip-compressed. The running program is never written
// in place; the new file goes beside it and is renamed over it, so that the
// running process keeps its old file and a failure leaves it as it was.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace updates {

namespace fs = std::filesystem;

// The largest program a bundle may inflate to.
inline constexpr size_t PROGRAM_CAP = size_t{512} << 20;

// What a new program must show before it takes the old one's place: that
// it starts here and answers, in its check mode, with the version its
// release promised, within the time limit.
struct Proof {
  std::string version;
  std::chrono::milliseconds limit = std::chrono::seconds(5);
};

// The running program's file as the kernel names it now; read once at
// start, before an update can replace it.
Checked<fs::path> own_executable();

// Why the program at `exe` cannot be replaced where it is (its folder is
// not writable, as in a packaged install); none when it can.
std::optional<std::string> cannot_replace(const fs::path& exe);

// Inflates the gzip `bundle` into a new file with mode 0755 in the folder
// of `exe`, unnamed where the file system allows (so that a process killed
// meanwhile leaves nothing); checks that its header is one that may be run
// in the place of this program (an ELF program or position-independent
// program of the same class, byte order and machine, with a program header
// table the loader can use); makes it durable and names it beside `exe`;
// starts it there to see it meet `proof`, and refuses it when the file
// changed meanwhile (replaced, written, linked or its mode changed);
// renames it over `exe` and makes the rename durable. On any failure `exe` is unchanged and the new
// file is gone.
Checked<void> replace_executable(const fs::path& exe, std::string_view bundle, const Proof& proof,
                                 size_t cap = PROGRAM_CAP);

// Starts `program` in its check mode, alone: in a process group of its
// own, with no environment, nothing on standard input and no descriptor of
// this process; killed with it. It must print the promised version and
// exit 0 within the limit; why not, when it does not. Its whole process
// group is killed at the end whatever happened, and where the kernel lets
// it run as the first process of namespaces of its own, everything it
// started, in whatever session, ends with it.
Checked<void> prove_program(const fs::path& program, const Proof& proof);

// Removes the new programs that an install killed before its rename left
// beside `exe` (hidden files named after it with a random suffix).
void forget_unfinished(const fs::path& exe);

}  // namespace updates

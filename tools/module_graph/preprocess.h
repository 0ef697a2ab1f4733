#pragma once
// What the compiler itself reads: every #include it follows in the files
// under the source root, found by running each translation unit of the
// build's compile commands through the preprocessor. A directive in a
// skipped #if branch or a comment is not there; one written across a
// continued line, through a macro or in an included fragment is.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace module_graph {

struct Directive {
  std::filesystem::path file;  // under the source root
  int line = 0;
  std::string name;  // as the compiler resolved the macro, without quotes
  bool quoted = false;
  auto operator<=>(const Directive&) const = default;
};

struct CompileCommand {
  std::filesystem::path directory;
  std::filesystem::path file;
  std::vector<std::string> arguments;  // the compiler first
};

// The build's compile_commands.json.
Result<std::vector<CompileCommand>> read_compile_commands(const std::filesystem::path& file);

// The words of a command line as a POSIX shell splits them (quotes and
// backslashes, no expansions).
std::vector<std::string> split_command(std::string_view command);

// The directives of one preprocessor output (`-E -dI`), those in files under
// `root` only.
std::vector<Directive> directives_of(std::string_view output,
                                     const std::filesystem::path& directory,
                                     const std::filesystem::path& root);

// Every directive in files under `root` that some translation unit of
// `commands` under `root` reads, sorted and without repeats.
Result<std::vector<Directive>> preprocess(const std::vector<CompileCommand>& commands,
                                          const std::filesystem::path& root);

}  // namespace module_graph

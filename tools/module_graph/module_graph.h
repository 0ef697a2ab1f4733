#pragma once
// Holds the source tree to the module graph the build declares: every
// #include between modules must follow a declared dependency, every declared
// dependency must be followed by some #include, and the declared
// dependencies must never come back round to where they started.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace module_graph {

struct Module {
  std::string name;               // the library target, "qy_wow"
  std::filesystem::path folder;   // under the source root, "platform/gtk"
  std::vector<std::string> deps;  // the project libraries it links
};

struct Graph {
  std::vector<Module> modules;
};

struct Finding {
  enum class Kind { UndeclaredEdge, UnusedEdge, Cycle };
  Kind kind;
  // An undeclared edge: where the #include is, what it names (with its
  // quotes or angle brackets), and the module holding it (from) and the
  // module it reaches (to). An unused edge: only from and to.
  std::string file;
  int line = 0;
  std::string include;
  std::string from;
  std::string to;
  // A cycle: the modules in order, the first repeated at the end.
  std::vector<std::string> cycle;
};

// The graph file the build writes: one module a line, "<target> <folder>
// <deps...>", separated by blanks; '#' starts a comment line.
Result<Graph> parse_graph(std::string_view text);
Result<Graph> read_graph(const std::filesystem::path& file);

// Every cycle of the declared graph, every #include in a module's .h and
// .cpp files that reaches a module its module does not declare, and every
// declared dependency on a module that none of the module's files includes.
// Quoted includes and angle-bracket includes of files under the root count.
// A file belongs to the module whose folder is the longest prefix of its
// path; files of no module (the entry point) may include anything.
Result<std::vector<Finding>> check(const Graph& graph, const std::filesystem::path& src_root);

// One line for a person to act on.
std::string describe(const Finding& finding);

}  // namespace module_graph

#pragma once
// Holds the source tree to the module graph the build declares, as the
// compiler reads the tree: every #include between modules must follow a
// declared dependency and reach one of the headers the other module names as
// its face, every declared dependency must be followed by some #include, a
// dependency is linked PUBLIC exactly when the module's headers include it,
// and the declared dependencies must never come back round to where they
// started.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "preprocess.h"

namespace module_graph {

struct Module {
  std::string name;               // the library target, "qy_wow"
  std::filesystem::path folder;   // under the source root, "platform/gtk"
  std::vector<std::string> deps;  // the project libraries it links
  // Those of `deps` it links PUBLIC; none given: the scope is not judged.
  std::optional<std::vector<std::string>> public_deps;
  // The headers other modules may include, relative to `folder`; none
  // given: every header is.
  std::optional<std::vector<std::string>> face;
};

struct Graph {
  std::vector<Module> modules;
};

struct Finding {
  enum class Kind {
    UndeclaredEdge,
    UnusedEdge,
    Cycle,
    InnerHeader,
    PrivateButExposed,
    PublicButHidden
  };
  Kind kind;
  // An undeclared edge or an inner header: where the #include is, what it
  // names (with its quotes or angle brackets), and the module holding it
  // (from) and the module it reaches (to). An unused edge or a scope
  // mismatch: from and to; a private edge that a header exposes names that
  // header in `file` and `line`.
  std::string file;
  int line = 0;
  std::string include;
  std::string from;
  std::string to;
  // A cycle: the modules in order, the first repeated at the end.
  std::vector<std::string> cycle;
};

// The graph file the build writes: one module a line, "<target> <folder>
// <deps...> [public <deps...>] [face <headers...>]", separated by blanks;
// '#' starts a comment line.
Result<Graph> parse_graph(std::string_view text);
Result<Graph> read_graph(const std::filesystem::path& file);

// Every finding of the graph against the directives the compiler read (see
// preprocess.h). A file belongs to the module whose folder is the longest
// prefix of its path; files of no module (the entry point) may include
// anything. A module none of whose files the compiler read is not judged
// for unused edges or scope: the build did not compile it.
Result<std::vector<Finding>> check(const Graph& graph, const std::filesystem::path& src_root,
                                   const std::vector<Directive>& directives);

// One line for a person to act on.
std::string describe(const Finding& finding);

}  // namespace module_graph

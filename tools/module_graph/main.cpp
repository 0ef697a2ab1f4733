// module_graph <module graph file> <source root> <compile_commands.json>:
// fails, with one line per finding, when an #include the compiler reads
// between modules follows no declared dependency or reaches another
// module's inner header, a declared dependency is followed by no #include,
// a dependency's link scope differs from what the module's headers include,
// or the declared dependencies run in a circle.
#include <cstdio>
#include <exception>

#include "module_graph.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: module_graph <module graph file> <source root> <compile_commands.json>\n",
               stderr);
    return 2;
  }
  try {
    auto graph = module_graph::read_graph(argv[1]);
    if (!graph) {
      std::fprintf(stderr, "module_graph: %s\n", graph.error().c_str());
      return 2;
    }
    auto commands = module_graph::read_compile_commands(argv[3]);
    if (!commands) {
      std::fprintf(stderr, "module_graph: %s\n", commands.error().c_str());
      return 2;
    }
    const std::filesystem::path root = std::filesystem::absolute(argv[2]).lexically_normal();
    auto directives = module_graph::preprocess(*commands, root);
    if (!directives) {
      std::fprintf(stderr, "module_graph: %s\n", directives.error().c_str());
      return 2;
    }
    auto findings = module_graph::check(*graph, root, *directives);
    if (!findings) {
      std::fprintf(stderr, "module_graph: %s\n", findings.error().c_str());
      return 2;
    }
    for (const module_graph::Finding& finding : *findings)
      std::fprintf(stderr, "%s\n", module_graph::describe(finding).c_str());
    if (!findings->empty()) {
      std::fprintf(stderr, "module_graph: %zu findings\n", findings->size());
      return 1;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "module_graph: %s\n", e.what());
    return 2;
  }
  return 0;
}

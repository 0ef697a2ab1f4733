// module_graph <module graph file> <source root>: fails, with one line per
// finding, when an #include between modules follows no declared dependency,
// a declared dependency is followed by no #include, or the declared
// dependencies run in a circle.
#include <cstdio>
#include <exception>

#include "module_graph.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: module_graph <module graph file> <source root>\n", stderr);
    return 2;
  }
  try {
    auto graph = module_graph::read_graph(argv[1]);
    if (!graph) {
      std::fprintf(stderr, "module_graph: %s\n", graph.error().c_str());
      return 2;
    }
    auto findings = module_graph::check(*graph, argv[2]);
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

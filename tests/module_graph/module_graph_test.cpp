#include "module_graph.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using module_graph::Finding;

namespace {

const fs::path FIXTURES = QY_GRAPH_FIXTURES;

// The checker's lines for one fixture tree (<name>/graph.txt, <name>/src).
std::vector<std::string> findings_of(const std::string& name) {
  auto graph = module_graph::read_graph(FIXTURES / name / "graph.txt");
  EXPECT_TRUE(graph) << graph.error();
  if (!graph) return {"(no graph)"};
  auto findings = module_graph::check(*graph, FIXTURES / name / "src");
  EXPECT_TRUE(findings) << findings.error();
  if (!findings) return {"(no check)"};
  std::vector<std::string> lines;
  for (const Finding& finding : *findings) lines.push_back(module_graph::describe(finding));
  return lines;
}

TEST(ModuleGraph, CleanTreePasses) {
  // Nested modules own their folder, includes resolve beside the file first,
  // folders that are no module (or a module left out of the build) are free,
  // and the entry point includes anything.
  EXPECT_EQ(findings_of("clean"), std::vector<std::string>{});
}

TEST(ModuleGraph, FindsEveryUndeclaredInclude) {
  EXPECT_EQ(
      findings_of("edge"),
      (std::vector<std::string>{
          // reached through a path relative to the including file
          R"(src/base/base.cpp:2: undeclared edge qy_base -> qy_mid (#include "../mid/mid.h"))",
          // a nested module declares its own edges, not its parent's
          R"(src/top/sub/sub.cpp:2: undeclared edge qy_top_sub -> qy_base (#include "base/base.h"))",
          R"(src/top/top.cpp:2: undeclared edge qy_top -> qy_mid (#include "mid/mid.h"))",
          // the longest folder wins: this is the nested module, not qy_top itself
          R"(src/top/top.cpp:3: undeclared edge qy_top -> qy_top_sub (#include "top/sub/sub.h"))",
          R"(src/top/top.cpp:4: undeclared edge qy_top -> qy_top_sub (#include "sub/sub.h"))",
          // an angle-bracket include of a project header; <vector> and a
          // header not under the root are no module's
          R"(src/top/top.cpp:6: undeclared edge qy_top -> qy_mid (#include <mid/mid.h>))",
      }));
}

TEST(ModuleGraph, FindsEveryUnusedEdge) {
  EXPECT_EQ(findings_of("unused"), (std::vector<std::string>{
                                       "unused edge qy_a -> qy_c: no file of qy_a includes qy_c",
                                       "unused edge qy_d -> qy_b: no file of qy_d includes qy_b",
                                   }));
}

TEST(ModuleGraph, FindsEveryCycle) {
  EXPECT_EQ(findings_of("cycle"), (std::vector<std::string>{
                                      "cycle: qy_a -> qy_b -> qy_c -> qy_a",
                                      "cycle: qy_self -> qy_self",
                                      "cycle: qy_y -> qy_z -> qy_y",
                                  }));
}

TEST(ModuleGraph, RefusesMalformedGraph) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"qy_a a\nqy_b\n", "The module graph is malformed at line 2."},
      {"qy_a a\nqy_a b\n", "The module graph is malformed at line 2."},
      {"qy_a ../a\n", "The module graph is malformed at line 1."},
      {"qy_a /a\n", "The module graph is malformed at line 1."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto graph = module_graph::parse_graph(c.text);
    ASSERT_FALSE(graph);
    EXPECT_EQ(graph.error(), c.error);
  }
}

TEST(ModuleGraph, RefusesSourceRootWithoutTheModules) {
  // A wrong root must not pass for a clean one.
  auto graph = module_graph::read_graph(FIXTURES / "clean" / "graph.txt");
  ASSERT_TRUE(graph) << graph.error();
  for (const fs::path& root : {FIXTURES / "clean", FIXTURES / "clean" / "nowhere"}) {
    SCOPED_TRACE(root.string());
    auto findings = module_graph::check(*graph, root);
    ASSERT_FALSE(findings);
    EXPECT_EQ(findings.error(), "A module's folder is missing from the source folder.");
  }
}

}  // namespace

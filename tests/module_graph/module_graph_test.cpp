#include "module_graph.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "preprocess.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using module_graph::Finding;

namespace {

const fs::path FIXTURES = QY_GRAPH_FIXTURES;
const fs::path FIXTURE_COMMANDS = QY_GRAPH_FIXTURE_COMMANDS;

std::vector<std::string> lines_of(const Result<std::vector<Finding>>& findings) {
  EXPECT_TRUE(findings) << findings.error();
  if (!findings) return {"(no check)"};
  std::vector<std::string> lines;
  for (const Finding& finding : *findings) lines.push_back(module_graph::describe(finding));
  return lines;
}

// The checker's lines for one fixture tree (<name>/graph.txt, <name>/src),
// as the compiler reads the tree.
std::vector<std::string> findings_of(const std::string& name) {
  auto graph = module_graph::read_graph(FIXTURES / name / "graph.txt");
  EXPECT_TRUE(graph) << graph.error();
  auto commands =
      module_graph::read_compile_commands(FIXTURE_COMMANDS / name / "compile_commands.json");
  EXPECT_TRUE(commands) << commands.error();
  if (!graph || !commands) return {"(no graph)"};
  const fs::path root = FIXTURES / name / "src";
  auto directives = module_graph::preprocess(*commands, root);
  EXPECT_TRUE(directives) << directives.error();
  if (!directives) return {"(not preprocessed)"};
  return lines_of(module_graph::check(*graph, root, *directives));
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
  // qy_d names qy_b only in comments and a skipped branch, which the
  // compiler never reads.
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

TEST(ModuleGraph, SeesWhatTheCompilerReads) {
  // Includes written across a continued line, through a macro and in an
  // included fragment count; those in a skipped branch or a comment do not;
  // another module's inner header is refused; the link scope must match
  // what the module's headers include, both ways.
  EXPECT_EQ(
      findings_of("seen"),
      (std::vector<std::string>{
          R"(src/top/parts.inc:1: undeclared edge qy_top -> qy_leaf (#include "leaf/leaf.h"))",
          R"(src/top/top.cpp:2: undeclared edge qy_top -> qy_leaf (#include "leaf/leaf.h"))",
          R"(src/top/top.cpp:5: undeclared edge qy_top -> qy_leaf (#include "leaf/leaf.h"))",
          R"(src/top/top.cpp:7: qy_top includes an inner header of qy_base (#include "base/inner.h"))",
          "qy_low links qy_base PUBLIC but none of its headers includes it",
          "unused edge qy_top -> qy_gone: no file of qy_top includes qy_gone",
          "src/top/top.h:2: qy_top links qy_low PRIVATE but this header includes it",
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
      // a PUBLIC link that is no link at all
      {"qy_a a qy_b public qy_c\n", "The module graph is malformed at line 1."},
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
    auto findings = module_graph::check(*graph, root, {});
    ASSERT_FALSE(findings);
    EXPECT_EQ(findings.error(), "A module's folder is missing from the source folder.");
  }
}

TEST(ModuleGraph, SplitsCommandsAsAShellDoes) {
  struct Case {
    const char* command;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {R"(c++ -DV=\"1.0\" -I/src  -c a.cpp)", {"c++", "-DV=\"1.0\"", "-I/src", "-c", "a.cpp"}},
      {R"(c++ '-DA=b c' "-DX=\"y z\"" -o 'o.o')", {"c++", "-DA=b c", "-DX=\"y z\"", "-o", "o.o"}},
      {"  ", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(module_graph::split_command(c.command), c.words);
  }
}

// The program's own tree, copied, with one fault of each kind planted in
// it: the checker reports exactly those, reading the copy with the build's
// own compile commands.
TEST(ModuleGraph, FindsFaultsPlantedInACopyOfTheTree) {
  testing_support::TempDir scratch;
  const fs::path real = fs::path(QY_SOURCE_ROOT).lexically_normal();
  const fs::path copy = scratch / "src";
  fs::copy(real, copy, fs::copy_options::recursive);
  auto append = [&](const char* file, const char* text) {
    std::ofstream(copy / file, std::ios::app) << text;
  };
  append("kills/scan.cpp",
         "#include \\\n\"crypto/crypto.h\"\n"
         "#if 0\n#include \"ai/ai.h\"\n#endif\n/* #include \"ai/ai.h\" */\n");
  append("text/text.cpp", "#define QY_PLANTED \"luasv/luasv.h\"\n#include QY_PLANTED\n");
  std::ofstream(copy / "crypto/planted.inc") << "#include \"files/files.h\"\n";
  append("crypto/crypto.cpp", "#include \"crypto/planted.inc\"\n");
  append("archive/archive.cpp", "#include \"json/repr.h\"\n");
  append("archive/archive.h", "#include \"text/text.h\"\n");

  auto graph = module_graph::read_graph(QY_MODULE_GRAPH_FILE);
  ASSERT_TRUE(graph) << graph.error();
  auto commands = module_graph::read_compile_commands(QY_COMPILE_COMMANDS);
  ASSERT_TRUE(commands) << commands.error();
  // Only the units of the planted modules, pointed at the copy.
  std::vector<module_graph::CompileCommand> planted;
  for (module_graph::CompileCommand command : *commands) {
    const fs::path inside = command.file.lexically_relative(real);
    if (inside.empty() || *inside.begin() == "..") continue;
    const std::string module = inside.begin()->string();
    if (module != "kills" && module != "text" && module != "crypto" && module != "archive")
      continue;
    command.file = copy / inside;
    for (std::string& arg : command.arguments) {
      for (size_t at; (at = arg.find(real.string())) != std::string::npos;)
        arg.replace(at, real.string().size(), copy.string());
    }
    planted.push_back(std::move(command));
  }
  ASSERT_FALSE(planted.empty());
  auto directives = module_graph::preprocess(planted, copy);
  ASSERT_TRUE(directives) << directives.error();
  std::vector<std::string> lines = lines_of(module_graph::check(*graph, copy, *directives));
  for (std::string& line : lines) {
    // The line numbers of the planted faults depend on the files' lengths.
    if (size_t colon = line.find(':'); colon != std::string::npos && line.starts_with("src/"))
      line.erase(colon, line.find(':', colon + 1) - colon);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "src/archive/archive.cpp: qy_archive includes an inner header of qy_json "
                       "(#include \"json/repr.h\")",
                       "src/crypto/planted.inc: undeclared edge qy_crypto -> qy_files (#include "
                       "\"files/files.h\")",
                       "src/kills/scan.cpp: undeclared edge qy_kills -> qy_crypto (#include "
                       "\"crypto/crypto.h\")",
                       "src/text/text.cpp: undeclared edge qy_text -> qy_luasv (#include "
                       "\"luasv/luasv.h\")",
                       "src/archive/archive.h: qy_archive links qy_text PRIVATE but this header "
                       "includes it",
                   }));
}

}  // namespace

/*
 * Compares the dependencies that modules declare with the #include directives found in their
 * sources. The graph text is parsed into modules; the check then assigns each directive to the
 * module that owns the file and the module it reaches, and notes which declared edges are
 * followed. A second pass over the declared edges uses those notes, so it has to come after the
 * directives. Broken rules come back as findings, whereas unreadable or malformed input and
 * missing folders end the work with an error whose details go to the diagnostics.
 */
#include "module_graph.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <system_error>

#include "common/diag.h"
#include "files/files.h"

namespace fs = std::filesystem;

namespace module_graph {

namespace {

// The carriage return is included so that a file with CRLF line ends does not leave one stuck to
// the last field.
constexpr std::string_view BLANKS = " \t\r";

// The fields are views into the caller's text and must not outlive it. Runs of blanks count as one
// separator, and a blank line gives no fields.
std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t start = line.find_first_not_of(BLANKS);
    if (start == std::string_view::npos) return fields;
    line.remove_prefix(start);
    // The last field has no blank after it, so the search returns npos; capping it at the size
    // keeps remove_prefix within the view.
    size_t end = std::min(line.find_first_of(BLANKS), line.size());
    fields.push_back(line.substr(0, end));
    line.remove_prefix(end);
  }
}

Result<std::string> read_text(const fs::path& file) {
  auto bytes = files::read_all(file);
  if (!bytes) {
    diag::say("module_graph read: {}: {}", file.string(), bytes.error().message());
    return Err("A file could not be read.");
  }
  return std::move(*bytes);
}

// Borrows the name from the directive it is made from, so it is meant for use within one call.
struct Include {
  std::string_view name;
  bool quoted;  // "name" rather than <name>
};

// Compares whole path components, not characters: "src/app/x.h" lies in "src/app", but
// "src/apple/x.h" does not. Both paths must be relative to the same root and normalized.
bool lies_in(const fs::path& path, const fs::path& folder) {
  auto part = path.begin();
  for (const fs::path& want : folder) {
    if (part == path.end() || *part != want) return false;
    ++part;
  }
  return true;
}

size_t depth(const fs::path& folder) {
  return static_cast<size_t>(std::distance(folder.begin(), folder.end()));
}

// Answers questions about paths relative to the root. It keeps a reference to the graph, and the
// modules it returns point into it, so the graph must outlive both.
class Tree {
 public:
  Tree(const Graph& graph, fs::path root) : graph_(graph), root_(std::move(root)) {}

  // The module a path under the root belongs to: the one with the longest
  // folder holding it. A folder with a build list of its own that the graph
  // does not name is a module this build leaves out (the desktop backend
  // without the desktop), and what lies in it belongs to no module.
  const Module* module_of(const fs::path& path) const {
    // With modules in "src/a" and "src/a/b", the file "src/a/b/x.h" fits both and goes to the
    // second, whose folder has three components against two. Should two modules share a folder,
    // the first in the graph wins.
    const Module* best = nullptr;
    for (const Module& module : graph_.modules) {
      if (lies_in(path, module.folder) && (!best || depth(module.folder) > depth(best->folder)))
        best = &module;
    }
    if (!best) return nullptr;
    // Climbs from the file's folder and stops before the module's own, whose build list is
    // expected. For "src/a/c/d/x.cpp" in module "src/a" it looks in "src/a/c/d" and "src/a/c". A
    // named module in between would already have been chosen as best, so a build list found here
    // belongs to an unnamed one.
    for (fs::path dir = path.parent_path(); depth(dir) > depth(best->folder);
         dir = dir.parent_path()) {
      std::error_code ec;
      if (fs::exists(root_ / dir / "CMakeLists.txt", ec)) return nullptr;
    }
    return best;
  }

  // Where an include written in `file` leads, under the root: a quoted
  // include looks beside the including file first, then in the root; an
  // angle-bracket one only in the root, and one that names no file there
  // (a system or library header) leads nowhere.
  std::optional<fs::path> target_of(const fs::path& file, const Include& include) const {
    std::error_code ec;
    if (include.quoted) {
      // Normalizing folds the dots away: "../b/y.h" written in "src/a/x.cpp" becomes "src/b/y.h"
      // under the root.
      fs::path beside = (root_ / file.parent_path() / include.name).lexically_normal();
      if (fs::exists(beside, ec)) return under_root(beside.lexically_relative(root_));
      // Unlike the angle-bracket form, this fallback does not ask whether the file exists, so a
      // quoted name that begins with a module's folder still counts as reaching that module.
      return under_root(fs::path(include.name).lexically_normal());
    }
    fs::path path = fs::path(include.name).lexically_normal();
    // The path is tested before the disk is asked, so a name that climbs out of the root is not
    // looked up.
    if (!under_root(path) || !fs::exists(root_ / path, ec)) return std::nullopt;
    return path;
  }

 private:
  // Expects a normalized path, in which any step out of the root stands at the front as "..". The
  // empty path is ruled out first because it has no first component to read.
  static std::optional<fs::path> under_root(fs::path path) {
    if (path.empty() || path.is_absolute() || *path.begin() == "..") return std::nullopt;
    return path;
  }

  const Graph& graph_;
  fs::path root_;
};

std::vector<Finding> cycles(const Graph& graph) {
  std::map<std::string, std::vector<std::string>> edges;
  // Gives each module an entry before any edge is added, so that the lookup below knows modules
  // listed later in the file too.
  for (const Module& module : graph.modules) edges[module.name];
  for (const Module& module : graph.modules) {
    std::vector<std::string>& out = edges[module.name];
    for (const std::string& dep : module.deps) {
      // A dependency that names no module of the graph has no edges of its own and cannot close a
      // circle.
      if (edges.contains(dep)) out.push_back(dep);
    }
    // Sorting keeps the order of the reports independent of the order of declaration, and dropping
    // repeats prevents the same cycle from being reported twice for a dependency listed twice.
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  // A depth-first walk in name order: every edge back into the current path
  // closes one cycle, and every cycle of the graph runs through such an edge,
  // so none goes unreported.
  enum class Mark { New, OnPath, Done };
  // Looking up a name not seen yet inserts the zero value, which is Mark::New, so New has to
  // remain the first enumerator.
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::vector<Finding> found;
  // A lambda cannot call itself by name, so it receives itself as the first argument.
  auto visit = [&](auto& self, const std::string& name) -> void {
    marks[name] = Mark::OnPath;
    path.push_back(name);
    for (const std::string& next : edges[name]) {
      if (marks[next] == Mark::OnPath) {
        Finding finding{.kind = Finding::Kind::Cycle};
        // The cycle starts where the path first met the module, not at the start of the walk: with
        // the path a, b, c and an edge from c to b, the finding holds b, c, b.
        finding.cycle.assign(std::find(path.begin(), path.end(), next), path.end());
        finding.cycle.push_back(next);
        found.push_back(std::move(finding));
      } else if (marks[next] == Mark::New) {
        self(self, next);
      }
    }
    path.pop_back();
    marks[name] = Mark::Done;
  };
  // One start may not reach the whole graph, so the walk begins again at each module still
  // unvisited.
  for (const auto& [name, _] : edges) {
    if (marks[name] == Mark::New) visit(visit, name);
  }
  return found;
}

}  // namespace

// One module per line: name, folder, dependencies, then optional lists. "app src/app core net
// public core face app.h" declares the dependencies core and net, makes core public and offers
// app.h to other modules. The first malformed line ends the parse.
Result<Graph> parse_graph(std::string_view text) {
  Graph graph;
  std::set<std::string, std::less<>> names;
  int number = 0;
  while (!text.empty()) {
    size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    // A last line without a newline has its end at the size of the text, so one more would step
    // past it; the cap leaves the text empty and ends the loop.
    text.remove_prefix(std::min(end + 1, text.size()));
    // Blank and comment lines are counted as well, so that the number in an error matches the
    // file.
    ++number;

    std::vector<std::string_view> fields = fields_of(line);
    if (fields.empty() || fields[0].starts_with('#')) continue;
    // A line with a name alone gets an empty folder and fails the same test as a bad one.
    // Normalizing first turns "a/../../b" into "../b", so looking at the first component is enough
    // to catch a folder outside the root.
    fs::path folder = fields.size() >= 2 ? fs::path(fields[1]).lexically_normal() : fs::path();
    if (folder.empty() || folder == "." || folder.is_absolute() || *folder.begin() == "..") {
      diag::say("module_graph parse: line {}: a module needs a name and a folder under the root",
                number);
      return Err(fmt::format("The module graph is malformed at line {}.", number));
    }
    // Edges and findings refer to modules by name alone, so two modules with one name could not be
    // told apart.
    if (!names.emplace(fields[0]).second) {
      diag::say("module_graph parse: line {}: {} appears twice", number, fields[0]);
      return Err(fmt::format("The module graph is malformed at line {}.", number));
    }
    Module module{.name = std::string(fields[0]), .folder = std::move(folder)};
    // The words "public" and "face" open the lists that follow them.
    std::vector<std::string>* list = &module.deps;
    // Starting at the third field is valid because a line with fewer than two was refused above. A
    // keyword with nothing after it makes an empty list, which differs from no list: no public
    // list turns the scope check off, and no face list leaves each header open to other modules.
    for (auto field = fields.begin() + 2; field != fields.end(); ++field) {
      if (*field == "public") {
        list = &module.public_deps.emplace();
      } else if (*field == "face") {
        list = &module.face.emplace();
      } else {
        list->emplace_back(*field);
      }
    }
    // The public list marks some of the dependencies and adds none, so a public name has to appear
    // among the plain ones too.
    if (module.public_deps) {
      for (const std::string& dep : *module.public_deps) {
        if (std::find(module.deps.begin(), module.deps.end(), dep) == module.deps.end()) {
          diag::say("module_graph parse: line {}: public {} is no dependency", number, dep);
          return Err(fmt::format("The module graph is malformed at line {}.", number));
        }
      }
    }
    graph.modules.push_back(std::move(module));
  }
  return graph;
}

Result<Graph> read_graph(const fs::path& file) {
  return parse_graph(TRY(read_text(file)));
}

Result<std::vector<Finding>> check(const Graph& graph, const fs::path& src_root,
                                   const std::vector<Directive>& directives) {
  fs::path root = fs::absolute(src_root).lexically_normal();
  // A root given as "/x/src/" ends in an empty file name; dropping that gives "/x/src", whose last
  // component the reports put before each path.
  if (!root.has_filename()) root = root.parent_path();
  // A mistyped folder would own no files and so pass without a single finding, which is why it is
  // an error here.
  for (const Module& module : graph.modules) {
    std::error_code ec;
    if (!fs::is_directory(root / module.folder, ec)) {
      diag::say("module_graph check: {} has no folder {}", module.name,
                (root / module.folder).string());
      return Err("A module's folder is missing from the source folder.");
    }
  }

  std::vector<Finding> findings = cycles(graph);
  const Tree tree(graph, root);
  auto is_header = [](const fs::path& file) { return file.extension() == ".h"; };
  auto where = [&](const Directive& directive) {
    return (root.filename() / directive.file).generic_string();
  };
  auto spelled = [](const Directive& directive) {
    return directive.quoted ? fmt::format("\"{}\"", directive.name)
                            : fmt::format("<{}>", directive.name);
  };
  // The declared edges some #include follows, as (from, to), and the first
  // header of each module that includes a dependency.
  std::set<std::pair<std::string, std::string>> followed;
  // The pointers lead into the caller's directives, which have to stay in place until the findings
  // are built.
  std::map<std::pair<std::string, std::string>, const Directive*> exposed;
  // A module of which no .cpp file was seen gets no findings about unused edges or link scope,
  // because the lack of an include proves nothing there.
  std::set<std::string> judged;
  for (const Directive& directive : directives) {
    const Module* owner = tree.module_of(directive.file);
    if (!owner) continue;
    // A module is judged on the units the compiler built of it.
    if (directive.file.extension() == ".cpp") judged.insert(owner->name);
    std::optional<fs::path> target =
        tree.target_of(directive.file, Include{.name = directive.name, .quoted = directive.quoted});
    const Module* reached = target ? tree.module_of(*target) : nullptr;
    // Includes within one module, and those that lead to no module, are not edges.
    if (!reached || reached == owner) continue;
    const bool declared =
        std::find(owner->deps.begin(), owner->deps.end(), reached->name) != owner->deps.end();
    if (!declared) {
      findings.push_back({.kind = Finding::Kind::UndeclaredEdge,
                          .file = where(directive),
                          .line = directive.line,
                          .include = spelled(directive),
                          .from = owner->name,
                          .to = reached->name});
      // An undeclared edge is reported once for this include; whether the header is also an inner
      // one is not asked.
      continue;
    }
    followed.emplace(owner->name, reached->name);
    if (is_header(directive.file))
      exposed.emplace(std::pair(owner->name, reached->name), &directive);
    if (reached->face) {
      // Face entries are written relative to the module's folder: for a module in "src/net", the
      // header "src/net/detail/sock.h" is looked up as "detail/sock.h".
      const std::string inside = target->lexically_relative(reached->folder).generic_string();
      if (std::find(reached->face->begin(), reached->face->end(), inside) == reached->face->end())
        findings.push_back({.kind = Finding::Kind::InnerHeader,
                            .file = where(directive),
                            .line = directive.line,
                            .include = spelled(directive),
                            .from = owner->name,
                            .to = reached->name});
    }
  }

  // A declared edge to a module that no file of the module includes links
  // more than the code needs; one that the module's headers include must
  // reach whoever includes them (PUBLIC), and one they do not must not.
  std::set<std::string, std::less<>> modules;
  for (const Module& module : graph.modules) modules.insert(module.name);
  for (const Module& module : graph.modules) {
    if (!judged.contains(module.name)) continue;
    // The set drops repeated names, so an edge declared twice yields one finding.
    std::set<std::string> deps(module.deps.begin(), module.deps.end());
    for (const std::string& dep : deps) {
      // A name outside the graph has no folder here, so no include could be traced to it and
      // calling it unused would be wrong.
      if (!modules.contains(dep)) continue;
      if (!followed.contains({module.name, dep})) {
        findings.push_back({.kind = Finding::Kind::UnusedEdge, .from = module.name, .to = dep});
        // The link scope of an edge that nothing follows is not judged as well.
        continue;
      }
      if (!module.public_deps) continue;
      const bool is_public = std::find(module.public_deps->begin(), module.public_deps->end(),
                                       dep) != module.public_deps->end();
      // If app.h includes a header of core but core is not public, the finding points at that
      // include. If core is public but included from .cpp files alone, the finding has no place to
      // point at and carries just the two names.
      auto header = exposed.find({module.name, dep});
      if (header != exposed.end() && !is_public)
        findings.push_back({.kind = Finding::Kind::PrivateButExposed,
                            .file = where(*header->second),
                            .line = header->second->line,
                            .from = module.name,
                            .to = dep});
      else if (header == exposed.end() && is_public)
        findings.push_back(
            {.kind = Finding::Kind::PublicButHidden, .from = module.name, .to = dep});
    }
  }
  return findings;
}

// Findings tied to an include begin with file and line, the others with words, since they have no
// location.
std::string describe(const Finding& finding) {
  switch (finding.kind) {
    case Finding::Kind::UndeclaredEdge:
      return fmt::format("{}:{}: undeclared edge {} -> {} (#include {})", finding.file,
                         finding.line, finding.from, finding.to, finding.include);
    case Finding::Kind::InnerHeader:
      return fmt::format("{}:{}: {} includes an inner header of {} (#include {})", finding.file,
                         finding.line, finding.from, finding.to, finding.include);
    case Finding::Kind::UnusedEdge:
      return fmt::format("unused edge {} -> {}: no file of {} includes {}", finding.from,
                         finding.to, finding.from, finding.to);
    case Finding::Kind::PrivateButExposed:
      return fmt::format("{}:{}: {} links {} PRIVATE but this header includes it", finding.file,
                         finding.line, finding.from, finding.to);
    case Finding::Kind::PublicButHidden:
      return fmt::format("{} links {} PUBLIC but none of its headers includes it", finding.from,
                         finding.to);
    case Finding::Kind::Cycle:
      // The first module already stands again at the end of the list, so this reads as a closed
      // circle, such as "cycle: b -> c -> b".
      return fmt::format("cycle: {}", fmt::join(finding.cycle, " -> "));
  }
  return {};
}

}  // namespace module_graph

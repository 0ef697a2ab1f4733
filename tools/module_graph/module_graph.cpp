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

constexpr std::string_view BLANKS = " \t\r";

std::vector<std::string_view> fields_of(std::string_view line) {
  std::vector<std::string_view> fields;
  for (;;) {
    size_t start = line.find_first_not_of(BLANKS);
    if (start == std::string_view::npos) return fields;
    line.remove_prefix(start);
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

struct Include {
  std::string_view name;
  bool quoted;  // "name" rather than <name>
};

// The name of an #include line, if the line is one.
std::optional<Include> include_of(std::string_view line) {
  auto skip_blanks = [&] {
    line.remove_prefix(std::min(line.find_first_not_of(BLANKS), line.size()));
  };
  skip_blanks();
  if (!line.starts_with('#')) return std::nullopt;
  line.remove_prefix(1);
  skip_blanks();
  if (!line.starts_with("include")) return std::nullopt;
  line.remove_prefix(std::string_view("include").size());
  skip_blanks();
  if (!line.starts_with('"') && !line.starts_with('<')) return std::nullopt;
  const bool quoted = line.front() == '"';
  line.remove_prefix(1);
  size_t close = line.find(quoted ? '"' : '>');
  if (close == std::string_view::npos || close == 0) return std::nullopt;
  return Include{.name = line.substr(0, close), .quoted = quoted};
}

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

class Tree {
 public:
  Tree(const Graph& graph, fs::path root) : graph_(graph), root_(std::move(root)) {}

  // The module a path under the root belongs to: the one with the longest
  // folder holding it. A folder with a build list of its own that the graph
  // does not name is a module this build leaves out (the desktop backend
  // without the desktop), and what lies in it belongs to no module.
  const Module* module_of(const fs::path& path) const {
    const Module* best = nullptr;
    for (const Module& module : graph_.modules) {
      if (lies_in(path, module.folder) && (!best || depth(module.folder) > depth(best->folder)))
        best = &module;
    }
    if (!best) return nullptr;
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
      fs::path beside = (root_ / file.parent_path() / include.name).lexically_normal();
      if (fs::exists(beside, ec)) return under_root(beside.lexically_relative(root_));
      return under_root(fs::path(include.name).lexically_normal());
    }
    fs::path path = fs::path(include.name).lexically_normal();
    if (!under_root(path) || !fs::exists(root_ / path, ec)) return std::nullopt;
    return path;
  }

 private:
  static std::optional<fs::path> under_root(fs::path path) {
    if (path.empty() || path.is_absolute() || *path.begin() == "..") return std::nullopt;
    return path;
  }

  const Graph& graph_;
  fs::path root_;
};

std::vector<Finding> cycles(const Graph& graph) {
  std::map<std::string, std::vector<std::string>> edges;
  for (const Module& module : graph.modules) edges[module.name];
  for (const Module& module : graph.modules) {
    std::vector<std::string>& out = edges[module.name];
    for (const std::string& dep : module.deps) {
      if (edges.contains(dep)) out.push_back(dep);
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }

  // A depth-first walk in name order: every edge back into the current path
  // closes one cycle, and every cycle of the graph runs through such an edge,
  // so none goes unreported.
  enum class Mark { New, OnPath, Done };
  std::map<std::string, Mark> marks;
  std::vector<std::string> path;
  std::vector<Finding> found;
  auto visit = [&](auto& self, const std::string& name) -> void {
    marks[name] = Mark::OnPath;
    path.push_back(name);
    for (const std::string& next : edges[name]) {
      if (marks[next] == Mark::OnPath) {
        Finding finding{.kind = Finding::Kind::Cycle};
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
  for (const auto& [name, _] : edges) {
    if (marks[name] == Mark::New) visit(visit, name);
  }
  return found;
}

Result<std::vector<fs::path>> sources_under(const fs::path& root) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& path = it->path();
    std::error_code type_ec;
    if ((path.extension() == ".h" || path.extension() == ".cpp") && it->is_regular_file(type_ec))
      files.push_back(path.lexically_relative(root));
  }
  if (ec) {
    diag::say("module_graph scan: {}: {}", root.string(), ec.message());
    return Err("The source folder could not be listed.");
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace

Result<Graph> parse_graph(std::string_view text) {
  Graph graph;
  std::set<std::string, std::less<>> names;
  int number = 0;
  while (!text.empty()) {
    size_t end = std::min(text.find('\n'), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    ++number;

    std::vector<std::string_view> fields = fields_of(line);
    if (fields.empty() || fields[0].starts_with('#')) continue;
    fs::path folder = fields.size() >= 2 ? fs::path(fields[1]).lexically_normal() : fs::path();
    if (folder.empty() || folder == "." || folder.is_absolute() || *folder.begin() == "..") {
      diag::say("module_graph parse: line {}: a module needs a name and a folder under the root",
                number);
      return Err(fmt::format("The module graph is malformed at line {}.", number));
    }
    if (!names.emplace(fields[0]).second) {
      diag::say("module_graph parse: line {}: {} appears twice", number, fields[0]);
      return Err(fmt::format("The module graph is malformed at line {}.", number));
    }
    graph.modules.push_back({.name = std::string(fields[0]),
                             .folder = std::move(folder),
                             .deps = {fields.begin() + 2, fields.end()}});
  }
  return graph;
}

Result<Graph> read_graph(const fs::path& file) {
  return parse_graph(TRY(read_text(file)));
}

Result<std::vector<Finding>> check(const Graph& graph, const fs::path& src_root) {
  fs::path root = fs::absolute(src_root).lexically_normal();
  if (!root.has_filename()) root = root.parent_path();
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
  // The declared edges some #include follows, as (from, to).
  std::set<std::pair<std::string, std::string>> followed;
  for (const fs::path& file : TRY(sources_under(root))) {
    const Module* owner = tree.module_of(file);
    if (!owner) continue;
    const std::string text = TRY(read_text(root / file));
    std::string_view rest = text;
    for (int number = 1; !rest.empty(); ++number) {
      size_t end = std::min(rest.find('\n'), rest.size());
      std::optional<Include> include = include_of(rest.substr(0, end));
      rest.remove_prefix(std::min(end + 1, rest.size()));
      if (!include) continue;
      std::optional<fs::path> target = tree.target_of(file, *include);
      const Module* reached = target ? tree.module_of(*target) : nullptr;
      if (!reached) continue;
      if (std::find(owner->deps.begin(), owner->deps.end(), reached->name) != owner->deps.end()) {
        followed.emplace(owner->name, reached->name);
        continue;
      }
      if (reached == owner) continue;
      findings.push_back({.kind = Finding::Kind::UndeclaredEdge,
                          .file = (root.filename() / file).generic_string(),
                          .line = number,
                          .include = include->quoted ? fmt::format("\"{}\"", include->name)
                                                     : fmt::format("<{}>", include->name),
                          .from = owner->name,
                          .to = reached->name});
    }
  }

  // A declared edge to a module that no file of the module includes links
  // more than the code needs.
  std::set<std::string, std::less<>> modules;
  for (const Module& module : graph.modules) modules.insert(module.name);
  for (const Module& module : graph.modules) {
    std::set<std::string> deps(module.deps.begin(), module.deps.end());
    for (const std::string& dep : deps) {
      if (modules.contains(dep) && !followed.contains({module.name, dep}))
        findings.push_back({.kind = Finding::Kind::UnusedEdge, .from = module.name, .to = dep});
    }
  }
  return findings;
}

std::string describe(const Finding& finding) {
  switch (finding.kind) {
    case Finding::Kind::UndeclaredEdge:
      return fmt::format("{}:{}: undeclared edge {} -> {} (#include {})", finding.file,
                         finding.line, finding.from, finding.to, finding.include);
    case Finding::Kind::UnusedEdge:
      return fmt::format("unused edge {} -> {}: no file of {} includes {}", finding.from,
                         finding.to, finding.from, finding.to);
    case Finding::Kind::Cycle:
      return fmt::format("cycle: {}", fmt::join(finding.cycle, " -> "));
  }
  return {};
}

}  // namespace module_graph

/*
 * Turns the build's compile commands into the list of #include directives the compiler really
 * follows under one root. Commands are read from JSON into argument lists, and for each source
 * under the root the compiler runs as a child process with preprocessing flags while its output is
 * collected through a pipe. That text is then scanned line by line, with line markers telling
 * which file and line each directive came from. Several threads share the work through one atomic
 * index and merge into one ordered set under a mutex. The set removes the repeats that arise when
 * many sources include the same header.
 */
#include "preprocess.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "common/diag.h"
#include "common/fd.h"
#include "files/files.h"
#include "json/json.h"

extern char** environ;

namespace fs = std::filesystem;

namespace module_graph {

namespace {

// Compares whole path components, so "/src/ab" is not under "/src/a", while a path equal to the
// root is. Nothing is resolved here: both paths must already be in the same normalised form.
bool lies_under(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

// The compile command turned into one that only preprocesses, writing to
// standard output with the #include directives kept: no object file, no
// dependency file.
std::vector<std::string> preprocess_arguments(const std::vector<std::string>& args) {
  // Matched as whole words only, each taking the next word with it. {"c++", "-c", "a.cpp", "-o",
  // "a.o"} becomes {"c++", "a.cpp", "-E", "-dI"}.
  static constexpr std::string_view with_value[] = {"-o", "-MF", "-MT", "-MQ"};
  static constexpr std::string_view alone[] = {"-c", "-MD", "-MMD"};
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (std::find(std::begin(with_value), std::end(with_value), arg) != std::end(with_value)) {
      ++i;
      continue;
    }
    if (std::find(std::begin(alone), std::end(alone), arg) != std::end(alone)) continue;
    out.push_back(arg);
  }
  out.insert(out.end(), {"-E", "-dI"});
  return out;
}

// Runs one command and hands back what it wrote to standard output.
Result<std::string> run_capturing(const CompileCommand& command) {
  // Must outlive the spawn and stay unresized, because argv holds pointers into these strings. The
  // command needs at least one argument, as argv[0] names the program; read_compile_commands
  // refuses empty lists.
  std::vector<std::string> args = preprocess_arguments(command.arguments);
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int pipe_fds[2];
  // Close-on-exec matters because other threads spawn at the same time: a child that inherited
  // this write end would hold the pipe open and delay the end of file below. The dup2 action gives
  // the intended child a standard output without that flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return Err("The preprocessor could not be started.");
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, write_end.get(), STDOUT_FILENO);
  // Relative paths in the command, such as include folders, are meant from its own directory.
  // Changing it in the child alone leaves the other threads' working directory untouched.
  posix_spawn_file_actions_addchdir_np(&actions, command.directory.c_str());
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy has to go before reading, or read would never report end of file.
  write_end.reset();
  // posix_spawnp returns the error number itself, so rc and not errno goes to strerror. No child
  // exists on this path, hence no waitpid.
  if (rc != 0) {
    diag::say("module_graph preprocess: {}: {}", args[0], std::strerror(rc));
    return Err("The preprocessor could not be started.");
  }
  std::string output;
  char buffer[1 << 16];
  // Drained before waiting: a child with more output than the pipe holds would block on writing
  // and never exit.
  for (;;) {
    ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
    if (got > 0)
      output.append(buffer, static_cast<size_t>(got));
    else if (got == 0 || errno != EINTR)
      break;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    diag::say("module_graph preprocess: {} failed", command.file.string());
    return Err("A source file could not be preprocessed.");
  }
  return output;
}

}  // namespace

std::vector<std::string> split_command(std::string_view command) {
  std::vector<std::string> words;
  std::string word;
  // Tells an empty quoted word from no word at all: '' yields an empty string, while a run of
  // blanks yields nothing.
  bool in_word = false;
  for (size_t i = 0; i < command.size(); ++i) {
    char c = command[i];
    if (c == ' ' || c == '\t' || c == '\n') {
      if (in_word) words.push_back(std::exchange(word, {}));
      in_word = false;
      continue;
    }
    in_word = true;
    // Outside quotes a backslash takes the next character literally; one at the very end of the
    // text is kept as it is.
    if (c == '\\' && i + 1 < command.size()) {
      word += command[++i];
    } else if (c == '\'') {
      size_t close = command.find('\'', i + 1);
      // An unclosed single quote runs to the end of the text.
      if (close == std::string_view::npos) close = command.size();
      word.append(command.substr(i + 1, close - i - 1));
      i = close;
    } else if (c == '"') {
      // Inside double quotes a backslash escapes only the four listed characters and is otherwise
      // kept. The text cc "-DN=\"a b\"" x.c gives three words, the second being -DN="a b".
      for (++i; i < command.size() && command[i] != '"'; ++i) {
        if (command[i] == '\\' && i + 1 < command.size() &&
            std::strchr("\"\\$`", command[i + 1]) != nullptr)
          ++i;
        word += command[i];
      }
    } else {
      word += c;
    }
  }
  if (in_word) words.push_back(std::move(word));
  return words;
}

Result<std::vector<CompileCommand>> read_compile_commands(const fs::path& file) {
  auto bytes = files::read_all(file);
  if (!bytes) {
    diag::say("module_graph read: {}: {}", file.string(), bytes.error().message());
    return Err("The compile commands could not be read.");
  }
  auto value = json::parse(*bytes);
  if (!value || !value->is_array()) return Err("The compile commands are malformed.");
  std::vector<CompileCommand> commands;
  for (const json::Value& entry : value->as_array()) {
    const json::Value* directory = entry.find("directory");
    const json::Value* source = entry.find("file");
    const json::Value* command = entry.find("command");
    const json::Value* arguments = entry.find("arguments");
    if (!directory || !directory->as_string() || !source || !source->as_string())
      return Err("The compile commands are malformed.");
    CompileCommand out{.directory = fs::path(*directory->as_string()),
                       .file = fs::path(*source->as_string())};
    // An `arguments` array wins over `command`, as it needs no splitting. An entry with neither
    // leaves the list empty and fails the whole read.
    if (arguments && arguments->is_array()) {
      for (const json::Value& arg : arguments->as_array()) {
        if (!arg.as_string()) return Err("The compile commands are malformed.");
        out.arguments.emplace_back(*arg.as_string());
      }
    } else if (command && command->as_string()) {
      out.arguments = split_command(*command->as_string());
    }
    if (out.arguments.empty()) return Err("The compile commands are malformed.");
    // Made absolute against the entry's directory, then normalised, so that the component-wise
    // test in lies_under can match it to the root.
    if (out.file.is_relative()) out.file = out.directory / out.file;
    out.file = out.file.lexically_normal();
    commands.push_back(std::move(out));
  }
  return commands;
}

std::vector<Directive> directives_of(std::string_view output, const fs::path& directory,
                                     const fs::path& root) {
  std::vector<Directive> found;
  std::optional<fs::path> current;  // under the root, or none
  std::string current_name;
  int line = 0;
  // Switches the current file on a line marker. With directory /b/build and root /b/src,
  // "../src/a.h" becomes "a.h". Names outside the root, and pseudo-files such as <built-in>, leave
  // `current` empty so their directives are ignored.
  auto enter = [&](std::string_view name) {
    if (name == current_name) return;
    current_name = name;
    fs::path path(name);
    if (path.is_relative()) path = directory / path;
    path = path.lexically_normal();
    current.reset();
    if (name.starts_with('<') || !lies_under(path, root)) return;
    current = path.lexically_relative(root);
  };
  while (!output.empty()) {
    size_t end = std::min(output.find('\n'), output.size());
    std::string_view text = output.substr(0, end);
    output.remove_prefix(std::min(end + 1, output.size()));
    // A line marker: `# <line> "<file>" <flags>`.
    if (text.starts_with("# ") && text.size() > 2 && text[2] >= '0' && text[2] <= '9') {
      size_t quote = text.find('"');
      size_t close = text.rfind('"');
      if (quote != std::string_view::npos && close > quote) {
        line = std::atoi(std::string(text.substr(2, quote - 2)).c_str());
        enter(text.substr(quote + 1, close - quote - 1));
        continue;
      }
    }
    if (current && text.starts_with("#include")) {
      std::string_view rest = text.substr(std::string_view("#include").size());
      // Makes #include_next read like #include: its five extra characters go before the blanks are
      // skipped.
      if (rest.starts_with("_next")) rest.remove_prefix(5);
      rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
      if (!rest.empty() && (rest.front() == '"' || rest.front() == '<')) {
        const bool quoted = rest.front() == '"';
        size_t close = rest.find(quoted ? '"' : '>', 1);
        if (close != std::string_view::npos && close > 1)
          found.push_back({.file = *current,
                           .line = line,
                           .name = std::string(rest.substr(1, close - 1)),
                           .quoted = quoted});
      }
    }
    ++line;
  }
  return found;
}

Result<std::vector<Directive>> preprocess(const std::vector<CompileCommand>& commands,
                                          const fs::path& root) {
  // Points into `commands`, which stays alive and unchanged until the threads are done.
  std::vector<const CompileCommand*> units;
  for (const CompileCommand& command : commands) {
    if (lies_under(command.file, root)) units.push_back(&command);
  }
  std::set<Directive> found;
  std::optional<std::string> failure;
  std::mutex mutex;
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic increment hands each index to exactly one thread. Preprocessing and scanning run
    // outside the lock, which guards only `found` and `failure`.
    for (size_t i; (i = next++) < units.size();) {
      auto output = run_capturing(*units[i]);
      std::vector<Directive> some;
      if (output) some = directives_of(*output, units[i]->directory, root);
      std::lock_guard lock(mutex);
      if (!output) {
        // Only the first failure recorded is kept; the remaining units still run, but the result
        // is then an error without directives.
        if (!failure) failure = output.error();
        continue;
      }
      found.insert(std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
    }
  };
  // hardware_concurrency may return 0, which the clamp turns into one thread.
  unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
  {
    // The jthreads join when this scope closes, so `failure` and `found` can be read afterwards
    // without the mutex.
    std::vector<std::jthread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  }
  if (failure) return Err(*failure);
  return std::vector<Directive>(found.begin(), found.end());
}

}  // namespace module_graph

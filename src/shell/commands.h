#pragma once
// The command table: the 47 commands the pages may call, each run inline on
// the main thread or as a task of its own, the one argument reader, and the
// dispatcher that answers every call exactly once. Each module registers its
// own command bodies; a name without a body is answered as unknown.
#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "json/json.h"
#include "platform/desktop.h"

namespace shell {

class App;

enum class Run { Inline, Task };

struct CommandRow {
  std::string_view name;
  Run run;
};

// Every command the pages may call, with how it runs.
extern const std::array<CommandRow, 47> COMMANDS;

// The arguments of one call, read by key. Every error is the platform's
// argument error naming the command and the key.
class Args {
 public:
  Args(std::string command, json::Value args, std::string window,
       std::shared_ptr<platform::Desktop> desktop = nullptr);

  const std::string& command() const { return command_; }
  const std::string& window() const { return window_; }

  Result<std::string> text(std::string_view key) const;
  Result<bool> boolean(std::string_view key) const;
  Result<uint64_t> unsigned_int(std::string_view key) const;
  Result<std::vector<std::string>> texts(std::string_view key) const;
  // Any JSON value, null included; the key must be present.
  Result<json::Value> any(std::string_view key) const;
  Result<std::shared_ptr<platform::Channel>> channel(std::string_view key) const;
  // Arguments that may be absent: a missing key or null gives none.
  Result<std::optional<std::string>> optional_text(std::string_view key) const;
  Result<std::optional<bool>> optional_boolean(std::string_view key) const;
  Result<std::optional<std::vector<std::string>>> optional_texts(std::string_view key) const;
  // A present value read by the command's own reader, whose detail goes
  // into the argument error.
  template <class T>
  Result<T> read(std::string_view key, Checked<T> (*reader)(const json::Value&)) const {
    const json::Value* v = TRY(required(key));
    auto r = reader(*v);
    if (!r) return Err(error(key, r.error().text));
    return std::move(*r);
  }

  std::string error(std::string_view key, std::string_view detail) const;

 private:
  Result<const json::Value*> required(std::string_view key) const;

  std::string command_;
  json::Value args_;
  std::string window_;
  std::shared_ptr<platform::Desktop> desktop_;
};

// ---- answers ----

platform::Answer ok_json(std::string json);
platform::Answer ok_null();
// A text error, sent as a JSON string.
platform::Answer fail(std::string_view text);
// A structured error, sent as the JSON object it is.
platform::Answer fail_json(std::string json);
// The answer for a body's result: its JSON on success, its text otherwise.
template <class T, class ToJson>
platform::Answer answer(const Result<T>& r, ToJson&& to_json) {
  if (!r) return fail(r.error());
  return ok_json(to_json(*r));
}
// The same for a body that already wrote its JSON text.
platform::Answer answer(Result<std::string> json);
platform::Answer answer(Result<void> done);

// Early return of the error text of a Result as the command's answer.
#define TRY_ANSWER(...)                                                \
  ({                                                                   \
    auto&& qy_try_answer_ = (__VA_ARGS__);                             \
    if (!qy_try_answer_) return ::shell::fail(qy_try_answer_.error()); \
    std::move(qy_try_answer_).value();                                 \
  })

// ---- the table ----

// Runs on the main thread (inline) or on a task thread of its own, which
// holds the application until the body returns. A body receives only its
// arguments; what else it uses, its module's context gave it.
using Handler = std::function<platform::Answer(const Args& args)>;

// One row of a module's commands: a name and its body.
struct Command {
  std::string_view name;
  Handler handler;
};

// A command body: its context and the call's arguments. Every body, the
// shell's own and each module's, is written this way.
template <class Context>
using Body = platform::Answer (*)(const Context& ctx, const Args& args);

// The row's handler: `body` over its context, which the handler keeps for
// the life of the program.
template <class Context>
Handler with(std::shared_ptr<const Context> ctx, Body<Context> body) {
  return [ctx = std::move(ctx), body](const Args& args) { return body(*ctx, args); };
}

class CommandTable {
 public:
  // `name` must be one of COMMANDS, and registered once; anything else is a
  // programming fault and stops the program at start.
  void add(std::string_view name, Handler handler);
  void add(std::initializer_list<Command> rows);
  const Handler* find(std::string_view name) const;
  // The names with a body, in the order of COMMANDS.
  std::vector<std::string_view> registered() const;

 private:
  std::map<std::string, Handler, std::less<>> handlers_;
};

// The table as the platform's invoke hook: false for a name it does not know
// (the platform answers that itself). Otherwise the call is answered once:
// inline bodies before this returns, task bodies when their task ends. A
// body that throws is answered with an error text.
bool invoke_handler(const std::shared_ptr<App>& app, platform::Call& call);

// What a body that threw answers.
inline constexpr std::string_view COMMAND_CRASHED =
    "Something went wrong inside Quillory. Try again.";

}  // namespace shell

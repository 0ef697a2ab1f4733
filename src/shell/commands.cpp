/*
 * Takes a page's call from its name to its answer. Modules fill a CommandTable at start, and add
 * accepts just the names listed in COMMANDS. For each call, invoke_handler looks up the row and
 * the body, wraps the arguments in Args and runs the body at once or on a task, as the row says.
 * Args readers turn a missing or mistyped argument into an error text, and the answer helpers turn
 * a body's result into JSON. run_guarded stands around both ways of running, so an exception also
 * ends in an answer.
 */
#include "shell/commands.h"
#include "shell/platform_errors.h"

#include <fmt/format.h>

#include <algorithm>
#include <exception>

#include "common/diag.h"
#include "rt/rt.h"
#include "shell/app.h"

namespace shell {

// The size is written here and in the header, and both must change with the rows. One row too many
// does not compile, but one too few does, leaving a last row with an empty name.
const std::array<CommandRow, 47> COMMANDS{{
    {"get_settings", Run::Inline},
    {"update_settings", Run::Inline},
    {"set_hotkey", Run::Inline},
    {"resume_hotkey", Run::Inline},
    {"suspend_hotkey", Run::Inline},
    {"hotkey_error", Run::Inline},
    {"retry_sync", Run::Inline},
    {"sync_status", Run::Task},
    {"use_ai", Run::Inline},
    {"ai_status", Run::Inline},
    {"ai_models", Run::Task},
    {"ai_stream", Run::Task},
    {"ai_cancel", Run::Inline},
    {"save_ai_key", Run::Task},
    {"remove_ai_key", Run::Inline},
    {"set_ai_model", Run::Inline},
    {"chatgpt_sign_in", Run::Task},
    {"chatgpt_cancel_sign_in", Run::Inline},
    {"chatgpt_sign_out", Run::Task},
    {"open_usage", Run::Inline},
    {"open_external", Run::Inline},
    {"app_info", Run::Inline},
    {"show_main", Run::Inline},
    {"show_overlay", Run::Inline},
    {"hide_overlay", Run::Inline},
    {"ask_in_overlay", Run::Inline},
    {"take_question", Run::Inline},
    {"wow_detect", Run::Task},
    {"wow_inspect", Run::Task},
    {"wow_characters", Run::Task},
    {"wow_character", Run::Task},
    {"wow_sheet", Run::Task},
    {"wow_section", Run::Task},
    {"wow_find_item", Run::Task},
    {"wow_latest_screenshot", Run::Task},
    {"account_status", Run::Inline},
    {"account_sign_in", Run::Task},
    {"account_cancel_sign_in", Run::Inline},
    {"account_sign_out", Run::Task},
    {"battlenet_relink_due", Run::Inline},
    {"battlenet_characters", Run::Task},
    {"addons_status", Run::Task},
    {"addons_choose", Run::Inline},
    {"addons_install", Run::Task},
    {"addons_update", Run::Task},
    {"update_ready", Run::Inline},
    {"update_restart", Run::Task},
}};

namespace {

const CommandRow* row_of(std::string_view name) {
  for (const auto& c : COMMANDS) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The pages send their lists as arrays.
std::string_view kind_name(const json::Value& v) {
  return v.is_array() ? "a list" : json::kind_noun(v.kind());
}

// Call it after all_texts has accepted the value, because each element's text is dereferenced
// without a check.
std::vector<std::string> as_texts(const json::Value& v) {
  std::vector<std::string> out;
  for (const auto& e : v.as_array()) out.emplace_back(*e.as_string());
  return out;
}

bool all_texts(const json::Value& v) {
  if (!v.is_array()) return false;
  auto items = v.as_array();
  // An empty list passes, since there is no element to fail the test, so texts() then gives an
  // empty vector.
  return std::all_of(items.begin(), items.end(), [](const auto& e) { return e.is_string(); });
}

}  // namespace

// ---- arguments ----

Args::Args(std::string command, json::Value args, std::string window,
           std::shared_ptr<platform::Desktop> desktop)
    : command_(std::move(command)),
      args_(std::move(args)),
      window_(std::move(window)),
      desktop_(std::move(desktop)) {}

std::string Args::error(std::string_view key, std::string_view detail) const {
  return bad_arguments_text(command_, fmt::format("{} {}", key, detail));
}

// The pointer leads into args_, so it is good only while this Args lives; the readers copy out
// what they return.
Result<const json::Value*> Args::required(std::string_view key) const {
  const json::Value* v = args_.find(key);
  if (v == nullptr) return Err(error(key, "is missing"));
  return v;
}

Result<std::string> Args::text(std::string_view key) const {
  const json::Value* v = TRY(required(key));
  if (auto s = v->as_string()) return std::string(*s);
  return Err(error(key, fmt::format("must be a text, not {}", kind_name(*v))));
}

Result<bool> Args::boolean(std::string_view key) const {
  const json::Value* v = TRY(required(key));
  if (auto b = v->as_bool()) return *b;
  return Err(error(key, fmt::format("must be true or false, not {}", kind_name(*v))));
}

Result<uint64_t> Args::unsigned_int(std::string_view key) const {
  const json::Value* v = TRY(required(key));
  // The sign is checked before the cast, because -1 cast to uint64_t would become
  // 18446744073709551615. Zero passes, and a value that as_int cannot give ends in the same error
  // as a negative one.
  if (auto i = v->as_int(); i && *i >= 0) return static_cast<uint64_t>(*i);
  return Err(error(key, "must be a whole number of at least 0"));
}

Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  const json::Value* v = TRY(required(key));
  if (all_texts(*v)) return as_texts(*v);
  return Err(error(key, "must be a list of texts"));
}

Result<json::Value> Args::any(std::string_view key) const {
  const json::Value* v = TRY(required(key));
  return *v;
}

Result<std::shared_ptr<platform::Channel>> Args::channel(std::string_view key) const {
  const json::Value* v = TRY(required(key));
  // An Args built without a desktop has no channels to look in, so every channel argument is then
  // refused. The window label goes along so that the lookup knows the calling page.
  std::shared_ptr<platform::Channel> channel = desktop_ ? desktop_->channel(*v, window_) : nullptr;
  if (!channel) return Err(error(key, "must be a channel of the calling page"));
  return channel;
}

Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  const json::Value* v = args_.find(key);
  // Only a missing key or null counts as absent. A value of the wrong kind goes on to text() and
  // fails there, so 5 is an error and not none. The other optional readers work the same way.
  if (v == nullptr || v->is_null()) return std::optional<std::string>();
  return std::optional<std::string>(TRY(text(key)));
}

Result<std::optional<bool>> Args::optional_boolean(std::string_view key) const {
  const json::Value* v = args_.find(key);
  if (v == nullptr || v->is_null()) return std::optional<bool>();
  return std::optional<bool>(TRY(boolean(key)));
}

Result<std::optional<std::vector<std::string>>> Args::optional_texts(std::string_view key) const {
  const json::Value* v = args_.find(key);
  if (v == nullptr || v->is_null()) return std::optional<std::vector<std::string>>();
  return std::optional<std::vector<std::string>>(TRY(texts(key)));
}

// ---- answers ----

platform::Answer ok_json(std::string json) {
  return {.ok = true, .json = std::move(json)};
}

platform::Answer ok_null() {
  return {.ok = true, .json = "null"};
}

platform::Answer fail(std::string_view text) {
  // The text is turned into a JSON string, so quotes and line breaks in it are escaped; fail_json
  // sends its argument as it is and needs valid JSON.
  return {.ok = false, .json = json::to_string(json::Value(text))};
}

platform::Answer fail_json(std::string json) {
  return {.ok = false, .json = std::move(json)};
}

platform::Answer answer(Result<std::string> json) {
  if (!json) return fail(json.error());
  return ok_json(std::move(*json));
}

platform::Answer answer(Result<void> done) {
  if (!done) return fail(done.error());
  return ok_null();
}

// ---- the table ----

void CommandTable::add(std::string_view name, Handler handler) {
  // An unlisted name, a second body for a name and an empty handler all stop here. This lets
  // invoke_handler count on every registered name having a row and a callable body.
  if (row_of(name) == nullptr || handlers_.contains(name) || !handler) {
    diag::say("commands: cannot register {}", name);
    std::abort();
  }
  handlers_.emplace(std::string(name), std::move(handler));
}

void CommandTable::add(std::initializer_list<Command> rows) {
  // An initializer list gives read-only elements, so each handler is copied into the table, not
  // moved.
  for (const auto& row : rows) add(row.name, row.handler);
}

const Handler* CommandTable::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string_view> CommandTable::registered() const {
  std::vector<std::string_view> out;
  // Walking COMMANDS gives the table's order; walking the map would give the names sorted
  // alphabetically.
  for (const auto& c : COMMANDS) {
    if (handlers_.contains(c.name)) out.push_back(c.name);
  }
  return out;
}

namespace {

// Runs a body; an exception that escapes it becomes an error text and one
// diagnostic line instead of taking the process down.
platform::Answer run_guarded(const Handler& handler, const Args& args) {
  try {
    return handler(args);
  } catch (const std::exception& e) {
    // The exception's own text goes to the diagnostic line alone; the page gets the fixed
    // COMMAND_CRASHED text.
    diag::say("command {}: {}", args.command(), e.what());
  } catch (...) {
    diag::say("command {}: unknown exception", args.command());
  }
  return fail(COMMAND_CRASHED);
}

}  // namespace

bool invoke_handler(const std::shared_ptr<App>& app, platform::Call& call) {
  const CommandRow* row = row_of(call.command);
  const Handler* handler = app->commands().find(call.command);
  // This must come before call.args is moved out below, so that a refused call goes back to the
  // platform whole.
  if (row == nullptr || handler == nullptr) return false;
  // This pointer leads to the desktop but shares ownership of the application. Whoever holds it,
  // Args included, keeps the App alive and with it the desktop.
  std::shared_ptr<platform::Desktop> desktop(app, &app->desktop());
  auto args = std::make_shared<Args>(call.command, std::move(call.args), call.window, desktop);
  if (row->run == Run::Inline) {
    call.respond(run_guarded(*handler, *args));
    return true;
  }
  try {
    // The task outlives this function, so it owns what it uses: the application, a copy of the
    // handler, and the arguments through their shared pointer. respond is copied and not moved,
    // because the catch below still needs call.respond if no thread can be started.
    rt::spawn(fmt::format("command {}", call.command),
              [app, handler = *handler, args, respond = call.respond] {
                respond(run_guarded(handler, *args));
              });
  } catch (const std::exception& e) {
    diag::say("command {}: no task thread: {}", call.command, e.what());
    // No task ran in this case, so the call is answered here; without this the page would wait for
    // an answer that never comes.
    call.respond(fail(COMMAND_CRASHED));
  }
  return true;
}

}  // namespace shell

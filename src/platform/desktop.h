#pragma once
// What the application asks of the desktop it runs on: the main-thread loop,
// windows found by label, events and ordered channels to the pages, the tray,
// the global hotkey, the folder dialog, the URL opener, the single-instance
// guard, and exit or restart. The GTK backend implements it for the desktop,
// the headless backend for tests.
//
// Threads: window, tray, hotkey and dialog operations run on the main thread
// only; other threads hand such work over with `post`. `post`, `emit_all`,
// `emit_to`, channel sends and command answers may be called from any thread,
// also while holding a lock: they only enqueue and never wait for the main
// thread.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "json/json.h"

namespace platform {

// ---- what went wrong ----
// An operation that can fail reports what happened as a code; the technical
// detail, when there is any, went to a diagnostic line where it arose. The
// application says it to the user in its own words.

enum class StartFailure {
  NoPages,    // there are no pages to show
  NoDisplay,  // no graphical desktop to show them on
};

enum class TrayFailure {
  NotReady,     // the desktop is not set up yet, or asked off the main thread
  Unavailable,  // the desktop made no status-bar item
};

enum class HotkeyFailure {
  Invalid,            // the key names no key of this desktop
  Unsupported,        // this desktop offers no global hotkeys (or not yet)
  AlreadyRegistered,  // this program holds that combination already
  Taken,              // another program holds it
};

enum class OpenFailure {
  NoHandler,  // nothing on this desktop opens such an address
  Failed,     // the handler could not be started
};

enum class SendFailure {
  PageGone,  // the page that asked for the messages was replaced or closed
  NotJson,   // the message is not JSON text
};

// Why a page's call was answered by the platform itself rather than by the
// application.
enum class CallFailure {
  UnknownCommand,  // no command of that name
  BadArguments,    // the arguments do not fit the command (`detail` says how)
  ForeignPage,     // the caller is not one of the app's own pages
  Unreadable,      // the message is not a call
  NotGranted,      // the window may not call that built-in command
  OneFolderOnly,   // the folder dialog was asked for something else
  Crashed,         // handling the call failed unexpectedly
  Dropped,         // the call was let go without an answer
};

struct Refusal {
  CallFailure failure = CallFailure::UnknownCommand;
  std::string command;
  std::string window;  // the calling window's label
  std::string detail;  // for BadArguments: what is wrong, in plain words
};

// What the platform has to tell the user on its own, with no page to do it.
enum class Notice {
  PageKeepsEnding,  // a window's page ended again right after it was reloaded
};

// ---- hotkeys ----

enum Modifier : uint32_t {
  kShift = 1u << 0,
  kControl = 1u << 1,
  kAlt = 1u << 2,
  kSuper = 1u << 3,
};

// One system-wide key combination: modifier bits and one key, named as an X
// keysym ("space", "a", "F5", "Return").
struct Hotkey {
  uint32_t modifiers = 0;
  std::string key;
  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

enum class KeyState { Pressed, Released };

// ---- tray ----

struct TrayItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct Tray {
  std::string id;
  std::string tooltip;
  std::optional<config::Icon> icon;  // no image without one
  std::vector<TrayItem> items;       // in menu order
  // Called on the main thread with the id of the chosen item.
  std::function<void(std::string_view item_id)> on_item;
};

// ---- calls from the pages ----

// The answer to one call: a JSON value on success, a JSON error value (a
// text for most commands) on failure.
struct Answer {
  bool ok = true;
  std::string json;  // JSON text
  friend bool operator==(const Answer&, const Answer&) = default;
};

// Completes the page's call. Called exactly once, from any thread.
using Responder = std::function<void(Answer)>;

struct Call {
  std::string command;
  json::Value args;    // an object; duplicate keys were already refused
  std::string window;  // label of the calling window
  Responder respond;
};

// An ordered channel to one page (a command's streaming argument): values
// arrive in the order they were sent.
class Channel {
 public:
  virtual ~Channel() = default;
  virtual std::expected<void, SendFailure> send(std::string json) = 0;
};

// ---- hooks: how the platform calls into the application ----

struct WindowEvent {
  enum class Kind { CloseRequested, Other };
  Kind kind = Kind::Other;
  // A close request goes ahead unless the handler sets this.
  bool prevent_close = false;
};

enum class RunEvent { Reopen, ExitRequested, Other };

// All hooks run on the main thread.
struct Hooks {
  // Once, when the loop is ready and the windows marked for creation exist.
  std::function<void()> setup;
  std::function<void(std::string_view label, WindowEvent& event)> on_window_event;
  std::function<void(RunEvent)> on_run_event;
  // A call from a page. False when the command is not known: the platform
  // then answers with its own error.
  std::function<bool(Call& call)> invoke;
  // The program was launched again; that launch ends after signalling.
  std::function<void(const std::vector<std::string>& args, const std::string& cwd)>
      on_second_instance;
  // Every registered hotkey reports here.
  std::function<void(const Hotkey&, KeyState)> on_hotkey;
  // The application's words for a call the platform answers itself, and for
  // what the platform must tell the user natively.
  std::function<std::string(const Refusal&)> refusal_text;
  std::function<std::string(Notice)> notice_text;
};

// ---- the running shell ----

class Desktop {
 public:
  virtual ~Desktop() = default;

  // The main-thread loop. Work runs in the order it was posted.
  virtual void post(std::function<void()> work) = 0;
  virtual bool on_main_thread() const = 0;

  // Windows, by label. An operation on a missing window does nothing;
  // a query about one answers none (so does a query off the main thread).
  virtual bool has_window(std::string_view label) = 0;
  virtual void show(std::string_view label) = 0;
  virtual void hide(std::string_view label) = 0;
  virtual void unminimize(std::string_view label) = 0;
  virtual void focus(std::string_view label) = 0;
  virtual std::optional<bool> is_visible(std::string_view label) = 0;
  virtual std::optional<bool> is_minimized(std::string_view label) = 0;
  virtual std::optional<bool> is_focused(std::string_view label) = 0;
  // Gives the focus back to the application used before.
  virtual void hide_app() = 0;

  // Events to the pages, payload as JSON text. Nobody waits for a page to
  // take them: one that cannot be delivered is dropped (with a diagnostic
  // line when the payload is at fault).
  virtual void emit_all(std::string_view event, std::string payload) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string payload) = 0;
  // The channel a command argument stands for, or nullptr when the value
  // is not a channel of the calling window's page.
  virtual std::shared_ptr<Channel> channel(const json::Value& arg, std::string_view window) = 0;

  virtual std::expected<void, TrayFailure> set_tray(Tray tray) = 0;

  virtual std::expected<void, HotkeyFailure> register_hotkey(const Hotkey& hotkey) = 0;
  virtual void unregister_hotkeys() = 0;

  // Asks the user for a folder; `done` runs on the main thread with the
  // choice, or none when the dialog was cancelled.
  virtual void pick_folder(std::string title,
                           std::function<void(std::optional<std::string>)> done) = 0;

  // Opens a web address with the desktop's default handler.
  virtual std::expected<void, OpenFailure> open_url(std::string_view url) = 0;

  // End the process (after the platform's exit handling), or start the
  // installed program anew in its place. Both belong to the main thread:
  // other threads post them.
  virtual void exit(int code) = 0;
  virtual void restart() = 0;
};

// The exec step of a restart, apart from any display: replaces this process
// with the program at `exe`, started without arguments, under the same
// process id and environment. No descriptor but standard input, output and
// error reaches the new program. Returns only when it could not be started,
// having said why on one diagnostic line.
void exec_in_place(const std::filesystem::path& exe);

// The shell before and while it runs.
class Platform : public Desktop {
 public:
  // Prepares the desktop shell from the context (windows, page policy, tray
  // icon, hotkey facility, single-instance guard) and keeps the hooks.
  // On the desktop a later launch of the program ends in here, once it has
  // handed itself to the running one (the single-instance guard).
  virtual std::expected<void, StartFailure> build(const config::Context& context, Hooks hooks) = 0;
  // Builds the windows marked for creation, calls `setup`, then runs the
  // loop. On the desktop it never returns; the headless backend returns once
  // setup is done and lets the test drive the loop.
  virtual void run_loop() = 0;
};

// The answer to a call the platform refuses itself, in the words the
// application's hook gives; without a hook, the failure's name.
Answer refuse(const Hooks& hooks, Refusal refusal);
std::string refusal_words(const Hooks& hooks, const Refusal& refusal);
// The failure's name ("unknown-command"): for diagnostics and for hooks left
// unset.
std::string_view name(CallFailure failure);

}  // namespace platform

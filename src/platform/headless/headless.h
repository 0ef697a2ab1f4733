#pragma once
// The platform without a display, for tests. It keeps windows, events, the
// tray, hotkeys, opened addresses and exit or restart requests as plain
// records; any operation can be told to fail; posted main-thread work runs
// only when the test pumps it, in order, on the test's own thread; and it
// drives the application the way a desktop would: page calls through the
// real command handler, close requests, second launches, tray selections and
// hotkey presses.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop.h"

namespace platform::headless {

using namespace std::chrono_literals;

// Operations a test can make fail.
enum class Op {
  Build,
  Show,
  Hide,
  Unminimize,
  Focus,
  IsVisible,
  IsMinimized,
  IsFocused,
  HideApp,
  Emit,
  Tray,
  RegisterHotkey,
  OpenUrl,
  ChannelSend,
};

struct WindowState {
  bool visible = false;
  bool minimized = false;
  bool focused = false;
};

struct Event {
  std::string target;  // a window label, or empty for every page
  std::string name;
  std::string payload;  // JSON text
  friend bool operator==(const Event&, const Event&) = default;
};

// One page call in flight.
class PendingCall {
 public:
  bool answered() const;
  std::optional<Answer> answer() const;

 private:
  friend class Headless;
  mutable std::mutex mu_;
  std::optional<Answer> answer_;
  int answers_ = 0;  // more than one is a fault of the command handler
};

class Headless : public Platform {
 public:
  // The constructing thread is the main thread.
  Headless();
  ~Headless() override;

  // ---- Platform ----
  std::expected<void, StartFailure> build(const config::Context& context, Hooks hooks) override;
  void run_loop() override;

  void post(std::function<void()> work) override;
  bool on_main_thread() const override;

  bool has_window(std::string_view label) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void unminimize(std::string_view label) override;
  void focus(std::string_view label) override;
  std::optional<bool> is_visible(std::string_view label) override;
  std::optional<bool> is_minimized(std::string_view label) override;
  std::optional<bool> is_focused(std::string_view label) override;
  void hide_app() override;

  void emit_all(std::string_view event, std::string payload) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload) override;
  std::shared_ptr<Channel> channel(const json::Value& arg, std::string_view window) override;

  std::expected<void, TrayFailure> set_tray(Tray tray) override;
  std::expected<void, HotkeyFailure> register_hotkey(const Hotkey& hotkey) override;
  void unregister_hotkeys() override;
  void pick_folder(std::string title,
                   std::function<void(std::optional<std::string>)> done) override;
  std::expected<void, OpenFailure> open_url(std::string_view url) override;
  void exit(int code) override;
  void restart() override;

  // ---- failures ----
  // A failing window operation does nothing, a failing query answers none
  // and a failing event is dropped; an operation that reports a code fails
  // with its first one.
  void fail(Op op);
  // The operation that reports such a code fails with it.
  void fail(StartFailure code);
  void fail(TrayFailure code);
  void fail(HotkeyFailure code);
  void fail(OpenFailure code);
  void fail(SendFailure code);
  void heal(Op op);

  // ---- the main-thread loop ----
  // Runs the posted work queued now and any it posts in turn; returns how
  // many items ran.
  size_t run_pending();
  // Runs posted work, waiting for more, until `done` holds or the deadline
  // passes; false on the deadline.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);

  // ---- driving the application ----
  // A page call with its arguments as JSON text. Inline commands are
  // answered before this returns; task commands when their task ends.
  std::shared_ptr<PendingCall> invoke(std::string_view command, std::string_view args_json = "{}",
                                      std::string_view window = config::MAIN_WINDOW);
  // The answer to a call, pumping the loop while waiting; none on the deadline.
  std::optional<Answer> wait(const std::shared_ptr<PendingCall>& call,
                             std::chrono::milliseconds timeout = 10s);
  // invoke + wait.
  std::optional<Answer> call(std::string_view command, std::string_view args_json = "{}",
                             std::string_view window = config::MAIN_WINDOW,
                             std::chrono::milliseconds timeout = 10s);
  // The user clicks the window's close button; true when the application
  // kept the window (prevented the close). Otherwise the window is gone.
  bool request_close(std::string_view label);
  void second_launch(std::vector<std::string> args = {}, std::string cwd = "/");
  void reopen();
  // The user picks a tray menu item; false when there is no tray.
  bool select_tray_item(std::string_view id);
  // The user presses or releases a hotkey; delivered only when registered.
  bool press_hotkey(const Hotkey& hotkey, KeyState state = KeyState::Pressed);
  // What the folder dialog answers.
  void set_folder_choice(std::optional<std::string> choice);
  // A stand-in for the browser: called with every address that opens, on
  // the opening thread, after it is recorded. An empty function removes it.
  void on_open_url(std::function<void(const std::string& url)> handler);

  // ---- test controls of the window state ----
  void create_window(std::string_view label, WindowState state = {});
  void set_window(std::string_view label, WindowState state);
  void remove_window(std::string_view label);
  std::optional<WindowState> window(std::string_view label) const;
  std::vector<std::string> window_labels() const;  // in creation order

  // ---- records ----
  std::optional<config::Context> context() const;
  std::vector<Event> events() const;
  std::vector<Event> events_named(std::string_view name) const;
  void clear_events();
  // Window operations in the order they happened: "show main", "focus main".
  std::vector<std::string> window_log() const;
  void clear_window_log();
  std::optional<Tray> tray() const;
  std::vector<Hotkey> hotkeys() const;
  std::vector<std::string> opened_urls() const;
  int app_hidden() const;
  std::optional<int> exit_code() const;
  // Restarts asked for on the main thread, where a desktop restarts.
  int restarts() const;
  // A fresh channel of `window`'s page: the value to pass as the argument,
  // and the messages it has received so far.
  json::Value open_channel(std::string_view window = config::MAIN_WINDOW);
  std::vector<std::string> channel_messages(const json::Value& channel) const;
  // Answers that were given more than once (a fault).
  int double_answers() const;

 private:
  class HeadlessChannel;
  // The code `op` is told to fail with; the caller holds `mu_`.
  template <class Code>
  std::optional<Code> failing(Op op) const {
    auto it = failures_.find(op);
    if (it == failures_.end()) return std::nullopt;
    return static_cast<Code>(it->second);
  }
  void set_failure(Op op, int code);
  void window_op(Op op, std::string_view verb, std::string_view label,
                 const std::function<void(WindowState&)>& change);
  std::optional<bool> window_query(Op op, std::string_view label,
                                   const std::function<bool(const WindowState&)>& read);
  Hooks hooks() const;

  std::thread::id main_thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::map<Op, int> failures_;  // the code, 0 for an operation without codes
  std::optional<config::Context> context_;
  Hooks hooks_;
  std::vector<std::pair<std::string, WindowState>> windows_;
  std::vector<Event> events_;
  std::vector<std::string> window_log_;
  std::optional<Tray> tray_;
  std::vector<Hotkey> hotkeys_;
  std::vector<std::string> opened_;
  std::function<void(const std::string&)> url_handler_;
  int app_hidden_ = 0;
  std::optional<int> exit_code_;
  int restarts_ = 0;
  std::optional<std::string> folder_choice_;
  int64_t next_channel_ = 1;
  std::map<int64_t, std::pair<std::string, std::vector<std::string>>> channels_;
  std::vector<std::shared_ptr<PendingCall>> calls_;
};

}  // namespace platform::headless

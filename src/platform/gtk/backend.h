#pragma once
// The GTK platform itself: the desktop interface over its parts (the web
// engine, the windows, the page bridge, the tray and the hotkeys). The
// program reaches it only through gtk.h; the display tests use this header
// for the parts a test needs to look at (the web views and windows) and to
// run the loop for a while instead of for ever.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "platform/gtk/gtk.h"
#include "platform/gtk/instance.h"

namespace platform::gtk {

class Bridge;
class Hotkeys;
class MainQueue;
class TrayIcon;
class Web;
class Windows;
struct Page;

class Backend final : public Platform, public std::enable_shared_from_this<Backend> {
 public:
  // The constructing thread is the main thread.
  explicit Backend(Options options);
  ~Backend() override;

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
  [[noreturn]] void exit(int code) override;
  [[noreturn]] void restart() override;

  // ---- for the display tests ----
  // What run_loop does before it enters the loop: builds the windows marked
  // for creation and calls `setup`.
  void start();
  // Runs the loop until `done` holds or the time is up; false on time-out.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout);
  WebKitWebView* view(std::string_view label) const;
  GtkWindow* window(std::string_view label) const;
  const TrayIcon* tray() const;
  // What a stop signal does: the windows and the web engine go, its
  // processes end, and then the program, with status 0. Returns only in
  // the tests, which keep the process.
  void quit_cleanly(bool end_process = true);

 private:
  struct Signals;

  // Takes the single-instance lock, or hands this launch to the program
  // that holds it and ends the process.
  void guard_instance();
  void second_launch(const Launch& launch);
  std::expected<void, StartFailure> init_toolkit();
  void build_window(const config::WindowConfig& config);
  // Window operations belong to the main thread; from anywhere else they are
  // handed over.
  void window_op(std::string_view label, void (Windows::*op)(Page&));
  // The window a query asks about: none off the main thread.
  Page* query_page(std::string_view label) const;
  // Lets go of the windows, the bridge and the web engine, quietly.
  void tear_down();

  Options options_;
  std::thread::id main_thread_;
  std::shared_ptr<MainQueue> queue_;
  std::optional<config::Context> context_;
  Hooks hooks_;
  std::filesystem::path exe_;
  std::unique_ptr<InstanceGuard> instance_;  // none when running unguarded
  std::filesystem::path runtime_dir_;        // empty when unusable
  bool toolkit_ready_ = false;

  std::unique_ptr<Web> web_;
  std::unique_ptr<Windows> windows_;
  std::shared_ptr<Bridge> bridge_;
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<Hotkeys> hotkeys_;
};

}  // namespace platform::gtk

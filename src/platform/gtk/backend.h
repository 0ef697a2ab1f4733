#pragma once
// The GTK platform itself. The program reaches it only through gtk.h; the
// display tests use this header for the parts a test needs to look at (the
// web views and windows) and to run the loop for a while instead of for
// ever.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/gtk/gtk.h"
#include "platform/gtk/handles.h"
#include "platform/gtk/instance.h"

namespace platform::gtk {

class Hotkeys;
class TrayIcon;
class PageChannel;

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

  // ---- the toolkit's callbacks ----
  struct Page;
  Page* find_page(std::string_view label) const;
  Page* find_page(WebKitUserContentManager* manager) const;
  Page* find_page(WebKitWebView* view) const;
  Page* find_page(GtkWindow* window) const;
  void serve(WebKitURISchemeRequest* request);
  void on_call(Page& page, JSCValue* message, WebKitScriptMessageReply* reply);
  void on_load_committed(Page& page);
  void on_destroyed(Page& page);
  bool on_close_request(Page& page);
  WebKitWebView* automation_view();

 private:
  struct Queue;
  struct Reply;
  friend class PageChannel;

  // Takes the single-instance lock, or hands this launch to the program
  // that holds it and ends the process.
  void guard_instance();
  void second_launch(const Launch& launch);
  std::expected<void, StartFailure> init_toolkit();
  void build_window(const config::WindowConfig& config);
  // Window operations belong to the main thread; from anywhere else they are
  // handed over.
  void window_op(std::string_view label, void (Backend::*op)(Page&));
  // The window a query asks about: none off the main thread.
  Page* query_page(std::string_view label) const;
  void do_show(Page& page);
  void do_hide(Page& page);
  void do_unminimize(Page& page);
  void do_focus(Page& page);
  void trace_window(const Page& page, std::string_view what);

  // Calls from the pages.
  void call_builtin(Page& page, const config::BuiltinCommand& builtin, const json::Value& args,
                    const Responder& respond);
  void listen(Page& page, std::string_view command, const json::Value& args,
              const Responder& respond, bool on);
  void open_dialog(const json::Value& args, const Responder& respond);
  void start_dragging(Page& page);
  // Hands `message` to the page function of `label`'s page when that page
  // is still the one of `generation` (0: any).
  void deliver(std::string_view label, uint64_t generation, const std::string& message);
  void dispatch(Page& page, const std::string& message);
  void emit(std::optional<std::string> label, std::string_view event, std::string_view payload);
  std::optional<uint64_t> generation(std::string_view label) const;

  Options options_;
  std::thread::id main_thread_;
  std::shared_ptr<Queue> queue_;
  std::optional<config::Context> context_;
  Hooks hooks_;
  std::filesystem::path exe_;
  std::unique_ptr<InstanceGuard> instance_;  // none when running unguarded
  std::filesystem::path runtime_dir_;        // empty when unusable
  bool toolkit_ready_ = false;
  bool devtools_ = false;

  Object<WebKitWebContext> web_context_;
  std::vector<std::unique_ptr<Page>> pages_;  // main thread only
  std::unique_ptr<TrayIcon> tray_;
  std::unique_ptr<Hotkeys> hotkeys_;

  // Shared with other threads: each page's load count and the channels
  // handed out for it.
  mutable std::mutex mu_;
  std::map<std::string, uint64_t, std::less<>> generations_;
  std::map<std::tuple<std::string, uint64_t, int64_t>, std::shared_ptr<PageChannel>> channels_;
};

// One window and its page.
struct Backend::Page {
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK: alive until destroyed
  WebKitWebView* view = nullptr;
  Object<WebKitUserContentManager> content;
  // Event name -> the page's handler ids subscribed to it.
  std::map<std::string, std::set<int64_t>, std::less<>> listeners;
};

}  // namespace platform::gtk

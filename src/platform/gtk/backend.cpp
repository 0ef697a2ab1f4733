#include "platform/gtk/backend.h"

#include <glib-unix.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "common/diag.h"
#include "platform/gtk/bridge.h"
#include "platform/gtk/hotkeys.h"
#include "platform/gtk/icon.h"
#include "platform/gtk/pages.h"
#include "platform/gtk/processes.h"
#include "platform/gtk/queue.h"
#include "platform/gtk/runtime_dir.h"
#include "platform/gtk/tray.h"
#include "platform/gtk/web.h"
#include "platform/gtk/windows.h"
#include "rt/rt.h"

namespace platform::gtk {

namespace {

// Ends a launch that must not run, or the program, with what it wrote so far.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace

struct Backend::Signals {
  static gboolean stop(gpointer data) {
    static_cast<Backend*>(data)->quit_cleanly();
    return G_SOURCE_REMOVE;
  }
};

Backend::Backend(Options options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      queue_(std::make_shared<MainQueue>()) {}

Backend::~Backend() {
  // No later launch is taken from here on.
  instance_.reset();
  hotkeys_.reset();
  tray_.reset();
  tear_down();
}

void Backend::tear_down() {
  // The windows go quietly: their handlers are let go of first, so no close
  // or end reaches the application.
  if (bridge_) bridge_->detach();
  if (windows_) windows_->disconnect({web_.get(), bridge_.get()});
  windows_.reset();
  web_.reset();
}

void Backend::post(std::function<void()> work) {
  MainQueue::post(queue_, std::move(work));
}

bool Backend::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

// ---- start ----

std::expected<void, StartFailure> Backend::build(const config::Context& context, Hooks hooks) {
  if (options_.assets == nullptr) return std::unexpected(StartFailure::NoPages);
  context_ = context;
  hooks_ = std::move(hooks);

  std::error_code ec;
  exe_ = std::filesystem::read_symlink("/proc/self/exe", ec);

  // The single instance comes first: a later launch ends here, before it
  // needs a display.
  guard_instance();
  return init_toolkit();
}

void Backend::guard_instance() {
  std::error_code ec;
  const Launch launch{.args = {}, .cwd = std::filesystem::current_path(ec).string()};
  bool resolved = false;
  const auto runtime = [&]() -> std::optional<std::filesystem::path> {
    if (!resolved) {
      resolved = true;
      auto dir = options_.runtime_dir.empty() ? runtime_dir(options_.env)
                                              : private_dir(options_.runtime_dir);
      runtime_dir_ = dir.value_or(std::filesystem::path());
    }
    if (runtime_dir_.empty()) return std::nullopt;
    return runtime_dir_;
  };
  // The guard takes launches on a thread of its own; the application hears
  // of them on the main thread, whenever that is free.
  auto claim =
      InstanceGuard::claim({.data_dir = files::data_dir(options_.env), .socket_dir = runtime},
                           launch, [queue = queue_, weak = weak_from_this()](Launch later) {
                             MainQueue::post(queue, [weak, later = std::move(later)] {
                               if (auto self = weak.lock()) self->second_launch(later);
                             });
                           });
  using Role = InstanceGuard::Role;
  switch (claim.role) {
    case Role::Instance:
      instance_ = std::move(claim.guard);
      break;
    case Role::HandedOver:
      end_process(0);
    case Role::Unanswered:
      end_process(1);
    case Role::Unguarded:
      break;
  }
  // The tray's picture lives there too.
  runtime();
}

void Backend::second_launch(const Launch& launch) {
  if (hooks_.on_second_instance) {
    rt::guarded("second launch", [&] { hooks_.on_second_instance(launch.args, launch.cwd); });
  }
}

std::expected<void, StartFailure> Backend::init_toolkit() {
  // Set once per process (GLib warns on a second time).
  static const bool named = [&] {
    g_set_prgname("quillory");
    g_set_application_name(std::string(context_->product_name).c_str());
    return true;
  }();
  (void)named;
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(StartFailure::NoDisplay);
  toolkit_ready_ = true;

  if (context_->icon) {
    if (auto icon = pixbuf(*context_->icon)) gtk_window_set_default_icon(icon.get());
  }

  web_ = std::make_unique<Web>(
      Web::Setup{.assets = options_.assets,
                 .context = &*context_,
                 .hooks = &hooks_,
                 .devtools = options_.env(DEVTOOLS_VARIABLE) == std::optional<std::string>("1"),
                 .automation = options_.automation,
                 .automation_view = [this]() -> WebKitWebView* {
                   Page* page = windows_->find(config::MAIN_WINDOW);
                   if (page == nullptr) page = windows_->first();
                   return page ? page->view : nullptr;
                 },
                 .recovery = options_.page_recovery});
  windows_ = std::make_unique<Windows>(
      Windows::Events{.close_requested =
                          [this](const Page& page) {
                            WindowEvent event{.kind = WindowEvent::Kind::CloseRequested};
                            if (hooks_.on_window_event) {
                              rt::guarded("close request",
                                          [&] { hooks_.on_window_event(page.label, event); });
                            }
                            return event.prevent_close;
                          },
                      .gone = [this](const std::string& label) { bridge_->forget(label); }},
      options_.automation);
  bridge_ =
      std::make_shared<Bridge>(Bridge::Setup{.context = &*context_,
                                             .hooks = &hooks_,
                                             .windows = windows_.get(),
                                             .desktop = this,
                                             .post = [queue = queue_](std::function<void()> work) {
                                               MainQueue::post(queue, std::move(work));
                                             }});
  hotkeys_ = std::make_unique<Hotkeys>([this](const Hotkey& hotkey) {
    if (hooks_.on_hotkey) {
      rt::guarded("hotkey", [&] { hooks_.on_hotkey(hotkey, KeyState::Pressed); });
    }
  });
  return {};
}

void Backend::build_window(const config::WindowConfig& config) {
  if (windows_->find(config.label) != nullptr) return;
  auto page = std::make_unique<Page>();
  page->label = std::string(config.label);
  page->content = bridge_->new_content();
  // Every window after the first shares the first one's web process: one
  // engine instance for all the app's pages rather than one each.
  Page* first = windows_->first();
  page->view = web_->new_view(config, page->content.get(), first ? first->view : nullptr);
  bridge_->attach(*page);
  Page& built = windows_->add(std::move(page), config);
  webkit_web_view_load_uri(built.view, page_address(config.url).c_str());
}

void Backend::start() {
  for (const auto& w : context_->windows) {
    if (w.create) build_window(w);
  }
  if (hooks_.setup) rt::guarded("setup", hooks_.setup);
}

void Backend::run_loop() {
  // A stop from the session or the terminal ends the program the way Quit
  // does, with nothing of the web engine left behind.
  g_unix_signal_add(SIGTERM, Signals::stop, this);
  g_unix_signal_add(SIGINT, Signals::stop, this);
  start();
  gtk_main();
  // Only a quit ends the loop, and the program with it.
  exit(0);
}

void Backend::quit_cleanly(bool end) {
  diag::say("quit: asked to stop");
  if (hooks_.on_run_event) {
    rt::guarded("exit request", [&] { hooks_.on_run_event(RunEvent::ExitRequested); });
  }
  hotkeys_.reset();
  tray_.reset();
  tear_down();
  // The engine's processes end once their views and context are gone.
  if (!pump_until([] { return live_descendants().empty(); }, std::chrono::seconds(3))) {
    diag::say("quit: the web engine's processes are still running");
  }
  if (end) end_process(0);
}

bool Backend::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// ---- windows ----

WebKitWebView* Backend::view(std::string_view label) const {
  Page* p = windows_ ? windows_->find(label) : nullptr;
  return p ? p->view : nullptr;
}

GtkWindow* Backend::window(std::string_view label) const {
  Page* p = windows_ ? windows_->find(label) : nullptr;
  return p ? GTK_WINDOW(p->window) : nullptr;
}

bool Backend::has_window(std::string_view label) {
  if (on_main_thread()) return windows_ && windows_->find(label) != nullptr;
  return bridge_ && bridge_->known(label);
}

void Backend::window_op(std::string_view label, void (Windows::*op)(Page&)) {
  if (!on_main_thread()) {
    post([weak = weak_from_this(), label = std::string(label), op] {
      if (auto self = weak.lock()) self->window_op(label, op);
    });
    return;
  }
  if (!windows_) return;
  if (Page* page = windows_->find(label)) ((*windows_).*op)(*page);
}

void Backend::show(std::string_view label) {
  window_op(label, &Windows::show);
}
void Backend::hide(std::string_view label) {
  window_op(label, &Windows::hide);
}
void Backend::unminimize(std::string_view label) {
  window_op(label, &Windows::unminimize);
}
void Backend::focus(std::string_view label) {
  window_op(label, &Windows::focus);
}

Page* Backend::query_page(std::string_view label) const {
  if (!on_main_thread()) {
    diag::say("window {}: asked about off the main thread", label);
    return nullptr;
  }
  return windows_ ? windows_->find(label) : nullptr;
}

std::optional<bool> Backend::is_visible(std::string_view label) {
  const Page* page = query_page(label);
  if (page == nullptr) return std::nullopt;
  return Windows::visible(*page);
}

std::optional<bool> Backend::is_minimized(std::string_view label) {
  const Page* page = query_page(label);
  if (page == nullptr) return std::nullopt;
  return Windows::minimized(*page);
}

std::optional<bool> Backend::is_focused(std::string_view label) {
  const Page* page = query_page(label);
  if (page == nullptr) return std::nullopt;
  return Windows::focused(*page);
}

void Backend::hide_app() {
  // The desktop gives the focus back to the window used before as soon as
  // ours are hidden; there is no application-wide hide to add to that.
}

// ---- the pages ----

void Backend::emit_all(std::string_view event, std::string payload) {
  if (bridge_) bridge_->emit(std::nullopt, event, payload);
}

void Backend::emit_to(std::string_view label, std::string_view event, std::string payload) {
  if (bridge_) bridge_->emit(std::string(label), event, payload);
}

std::shared_ptr<Channel> Backend::channel(const json::Value& arg, std::string_view window) {
  return bridge_ ? bridge_->channel(arg, window) : nullptr;
}

// ---- the end ----

void Backend::exit(int code) {
  end_process(code);
}

void Backend::restart() {
  // The lock and the socket go first, so that the new program becomes the
  // one instance.
  if (instance_) instance_->release();
  exec_in_place(exe_);
  end_process(1);
}

std::shared_ptr<Platform> create(Options options) {
  return std::make_shared<Backend>(std::move(options));
}

}  // namespace platform::gtk

#include "platform/gtk/backend.h"

#include <glib-unix.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "common/diag.h"
#include "platform/gtk/hotkeys.h"
#include "platform/gtk/runtime_dir.h"
#include "platform/gtk/tray.h"
#include "rt/rt.h"

namespace platform::gtk {

// ---- the main-thread queue ----

// Work handed to the main thread, run in the order it was posted. One idle
// callback drains the queue; it is scheduled only when the queue turns
// non-empty, so posting never waits for the main thread. Each round runs
// what was queued when it began, so work that posts more work cannot keep
// the windows from being drawn.
struct Backend::Queue {
  std::mutex mu;
  std::deque<std::function<void()>> work;
  bool scheduled = false;

  // From any thread.
  static void post(const std::shared_ptr<Queue>& queue, std::function<void()> work) {
    bool schedule = false;
    {
      std::lock_guard lock(queue->mu);
      queue->work.push_back(std::move(work));
      schedule = !std::exchange(queue->scheduled, true);
    }
    if (schedule) {
      g_idle_add_full(G_PRIORITY_DEFAULT, drain, new std::shared_ptr<Queue>(queue),
                      [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
    }
  }

  static gboolean drain(gpointer data) {
    auto& self = **static_cast<std::shared_ptr<Queue>*>(data);
    std::deque<std::function<void()>> round;
    {
      std::lock_guard lock(self.mu);
      round.swap(self.work);
    }
    for (auto& next : round) rt::guarded("main thread", next);
    std::lock_guard lock(self.mu);
    if (!self.work.empty()) return G_SOURCE_CONTINUE;
    self.scheduled = false;
    return G_SOURCE_REMOVE;
  }
};

Backend::Backend(Options options)
    : options_(std::move(options)),
      main_thread_(std::this_thread::get_id()),
      queue_(std::make_shared<Queue>()) {}

Backend::~Backend() {
  // No later launch is taken from here on.
  instance_.reset();
  hotkeys_.reset();
  tray_.reset();
  // The windows go with the platform, quietly: their handlers are
  // disconnected first, so no close or destroy reaches the application.
  while (!pages_.empty()) {
    Page* page = pages_.back().get();
    g_signal_handlers_disconnect_by_data(page->view, this);
    g_signal_handlers_disconnect_by_data(page->content.get(), this);
    g_signal_handlers_disconnect_by_data(page->window, this);
    GtkWidget* window = page->window;
    pages_.pop_back();
    gtk_widget_destroy(window);
  }
  if (web_context_) g_signal_handlers_disconnect_by_data(web_context_.get(), this);
}

void Backend::post(std::function<void()> work) {
  Queue::post(queue_, std::move(work));
}

bool Backend::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

// ---- start ----

namespace {

// Ends a launch that must not run, with what it wrote so far.
[[noreturn]] void end_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(status);
}

}  // namespace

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
                             Queue::post(queue, [weak, later = std::move(later)] {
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

void Backend::start() {
  for (const auto& w : context_->windows) {
    if (w.create) build_window(w);
  }
  if (hooks_.setup) rt::guarded("setup", hooks_.setup);
}

void Backend::run_loop() {
  start();
  // A polite request to stop (the session ending, a service manager) ends
  // the loop from inside it, so the program leaves as Quit does, status 0.
  g_unix_signal_add(
      SIGTERM,
      [](gpointer) -> gboolean {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  // Only the request above ends the loop; the program ends with it.
  exit(0);
}

bool Backend::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return done();
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(2000);
  }
  return true;
}

// ---- the rest of the desktop ----

void Backend::hide_app() {
  // The desktop gives the focus back to the window used before as soon as
  // ours are hidden; there is no application-wide hide to add to that.
}

std::expected<void, OpenFailure> Backend::open_url(std::string_view url) {
  Error error;
  if (g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, error.out())) return {};
  diag::say("opener: {}", error.message());
  const bool no_handler = error.matches(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
                          error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
  return std::unexpected(no_handler ? OpenFailure::NoHandler : OpenFailure::Failed);
}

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

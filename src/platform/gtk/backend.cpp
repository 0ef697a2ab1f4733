#include "platform/gtk/backend.h"

#include <glib-unix.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/diag.h"
#include "platform/gtk/hotkeys.h"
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
  if (instance_watch_ != 0) g_source_remove(instance_watch_);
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
  bool schedule = false;
  {
    std::lock_guard lock(queue_->mu);
    queue_->work.push_back(std::move(work));
    schedule = !std::exchange(queue_->scheduled, true);
  }
  if (schedule) {
    g_idle_add_full(G_PRIORITY_DEFAULT, Queue::drain, new std::shared_ptr<Queue>(queue_),
                    [](gpointer data) { delete static_cast<std::shared_ptr<Queue>*>(data); });
  }
}

bool Backend::on_main_thread() const {
  return std::this_thread::get_id() == main_thread_;
}

// ---- start ----

Result<void> Backend::build(const config::Context& context, Hooks hooks) {
  if (options_.assets == nullptr) return Err("there are no pages to show");
  context_ = context;
  hooks_ = std::move(hooks);

  std::error_code ec;
  exe_ = std::filesystem::read_symlink("/proc/self/exe", ec);

  // The single instance comes first: a later launch ends here, before it
  // needs a display.
  auto dir =
      options_.runtime_dir.empty() ? runtime_dir(options_.env) : private_dir(options_.runtime_dir);
  if (dir) {
    runtime_dir_ = *dir;
    char* cwd = ::getcwd(nullptr, 0);
    Launch launch{.args = {}, .cwd = cwd ? cwd : ""};
    std::free(cwd);
    auto claimed = InstanceGuard::claim(runtime_dir_, launch);
    if (!claimed) {
      diag::say("instance: {}; going on without the single-instance guard", claimed.error());
    } else if (!*claimed) {
      // The running instance was told; this launch has done its job.
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(0);
    } else {
      instance_ = std::move(*claimed);
    }
  } else {
    diag::say("instance: {}; going on without the single-instance guard", dir.error());
  }

  TRY(init_toolkit());
  if (instance_) {
    instance_watch_ = g_unix_fd_add(
        instance_->fd(), G_IO_IN,
        [](gint, GIOCondition, gpointer data) -> gboolean {
          static_cast<Backend*>(data)->second_launch();
          return G_SOURCE_CONTINUE;
        },
        this);
  }
  return {};
}

void Backend::second_launch() {
  if (!instance_) return;
  while (auto launch = instance_->accept_one()) {
    if (hooks_.on_second_instance) {
      rt::guarded("second launch", [&] { hooks_.on_second_instance(launch->args, launch->cwd); });
    }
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
  gtk_main();
  // Nothing ends the loop; should it end all the same, so does the program.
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

Result<void> Backend::hide_app() {
  // The desktop gives the focus back to the window used before as soon as
  // ours are hidden; there is no application-wide hide to add to that.
  return {};
}

Result<void> Backend::open_url(std::string_view url) {
  Error error;
  if (!g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, error.out())) {
    diag::say("opener: {}", error.message());
    return Err("Quillory couldn't open that link in your browser.");
  }
  return {};
}

void Backend::exit(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(code);
}

void Backend::restart() {
  // The lock and the socket go first, so that the new program becomes the
  // one instance.
  if (instance_) instance_->release();
  std::fflush(stdout);
  std::fflush(stderr);
  if (!exe_.empty()) {
    const std::string path = exe_.string();
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
  }
  diag::say("restart: cannot start {}: {}", exe_.string(), std::strerror(errno));
  std::fflush(stderr);
  ::_exit(1);
}

std::shared_ptr<Platform> create(Options options) {
  return std::make_shared<Backend>(std::move(options));
}

}  // namespace platform::gtk

#include "platform/gtk/launch_guard.h"

#include <glib.h>

#include <cstdarg>
#include <string_view>
#include <utility>
#include <vector>

#include "common/diag.h"
#include "rt/rt.h"

namespace platform::gtk::launch_guard {

namespace {

struct Watcher {
  const void* owner;
  std::function<void()> failed;
};

// Main thread only, like every caller.
std::vector<Watcher>& watchers() {
  static auto* list = new std::vector<Watcher>();
  return *list;
}

gboolean tell_watchers(gpointer) {
  const std::vector<Watcher> now = watchers();  // a watcher may unwatch
  for (const Watcher& w : now) rt::guarded("web launch", w.failed);
  return G_SOURCE_REMOVE;
}

// The launcher's call stays here for good; everything else goes on in the
// loop run beneath it.
[[noreturn]] void leave_launch_waiting() {
  diag::say("web: a process of the web engine ended as it started; the page is brought back");
  g_idle_add(tell_watchers, nullptr);
  for (;;) g_main_context_iteration(nullptr, TRUE);
}

}  // namespace

void watch(const void* owner, std::function<void()> failed) {
  watchers().push_back({owner, std::move(failed)});
}

void unwatch(const void* owner) {
  std::erase_if(watchers(), [&](const Watcher& w) { return w.owner == owner; });
}

bool is_early_death(const char* format) {
  if (format == nullptr) return false;
  const std::string_view f(format);
  return f.starts_with("readPIDFromPeer:") || f == "Failed to read pid from child process";
}

}  // namespace platform::gtk::launch_guard

// The program's own g_log, found before GLib's by every library that calls
// it (the engine among them): the launcher's fatal error for a child that
// died early goes no further; everything else goes on to GLib unchanged.
extern "C" __attribute__((visibility("default"))) void g_log(const gchar* log_domain,
                                                             GLogLevelFlags log_level,
                                                             const gchar* format, ...) {
  namespace guard = platform::gtk::launch_guard;
  if ((log_level & G_LOG_LEVEL_ERROR) != 0 && guard::is_early_death(format) &&
      g_main_context_is_owner(g_main_context_default())) {
    guard::leave_launch_waiting();
  }
  va_list args;
  va_start(args, format);
  g_logv(log_domain, log_level, format, args);
  va_end(args);
}

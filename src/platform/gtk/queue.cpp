/*
 * Runs posted closures on the GLib main loop in rounds. `mu_` guards both `work_` and
 * `scheduled_`.
 */
#include "platform/gtk/queue.h"

#include <glib.h>

#include "rt/rt.h"

namespace platform::gtk {

struct MainQueue::Signals {
  static gboolean drain(gpointer data) {
    auto& self = **static_cast<std::shared_ptr<MainQueue>*>(data);
    std::deque<std::function<void()>> round;
    {
      // Work runs after the lock is released, so it may call `post` itself without deadlock.
      std::lock_guard lock(self.mu_);
      round.swap(self.work_);
    }
    for (auto& next : round) rt::guarded("main thread", next);
    std::lock_guard lock(self.mu_);
    if (!self.work_.empty()) return G_SOURCE_CONTINUE;
    // Cleared under the lock that saw `work_` empty; otherwise a post in between would schedule
    // nothing and its work would wait.
    self.scheduled_ = false;
    return G_SOURCE_REMOVE;
  }

  static void release(gpointer data) { delete static_cast<std::shared_ptr<MainQueue>*>(data); }
};

void MainQueue::post(const std::shared_ptr<MainQueue>& queue, std::function<void()> work) {
  bool schedule = false;
  {
    std::lock_guard lock(queue->mu_);
    queue->work_.push_back(std::move(work));
    schedule = !std::exchange(queue->scheduled_, true);
  }
  if (schedule) {
    // The heap-held pointer keeps the queue alive until GLib drops the source.
    g_idle_add_full(G_PRIORITY_DEFAULT, Signals::drain, new std::shared_ptr<MainQueue>(queue),
                    Signals::release);
  }
}

}  // namespace platform::gtk

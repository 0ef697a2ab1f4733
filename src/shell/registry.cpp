/*
 * Passes what a module installs on to the App: commands go straight to its table, while steps,
 * threads and tasks wait in its Startup until setup runs them. Registration therefore has to
 * finish before the loop starts, and run sees to that by installing first.
 */
#include "shell/registry.h"

#include "shell/search_sharing.h"

namespace shell {

Handles Registry::handles() const {
  // The application owns the modules' contexts through its command table:
  // what reaches back to it holds it weakly.
  std::weak_ptr<App> weak = app_.handle();
  // assistant_on is copied as a plain bool, so a later call to assistant does not change handles
  // already made.
  return {
      .settings = app_.settings(),
      .kick = app_.kick(),
      .events = app_.events(),
      .desktop = app_.desktop_handle(),
      .env = app_.env(),
      .data_dir = app_.data_dir(),
      .assistant_on = app_.assistant_on(),
      .show_main = [windows = app_.windows()] { overlay::show_main(windows); },
      .sharing_changed =
          [weak] {
            // Does nothing once the application is gone.
            if (auto a = weak.lock()) search_sharing_now(*a);
          },
  };
}

void Registry::commands(std::initializer_list<Command> rows) {
  app_.commands().add(rows);
}

void Registry::assistant(bool on) {
  app_.set_assistant(on);
}

// Steps of the same stage run in the order they were added.
void Registry::on_start(Startup::Stage stage, std::function<void()> step) {
  app_.startup().steps.push_back({stage, std::move(step)});
}

void Registry::thread(std::string area, Task body) {
  app_.startup().threads.push_back({std::move(area), std::move(body)});
}

void Registry::task(std::string area, Task body) {
  app_.startup().tasks.push_back({std::move(area), std::move(body)});
}

void Registry::task_shows_main() {
  app_.startup().task_shows_main = true;
}

}  // namespace shell

#include "shell/registry.h"

namespace shell {

void Registry::commands(std::initializer_list<Command> rows) {
  app_.commands().add(rows);
}

void Registry::assistant(bool on) {
  app_.set_assistant(on);
}

void Registry::on_start(Startup::Stage stage, std::function<void(App&)> step) {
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

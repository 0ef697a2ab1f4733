#include "shell/app.h"

#include <cstdio>

#include "common/diag.h"
#include "shell/commands.h"

namespace shell {

App::App(std::shared_ptr<platform::Desktop> desktop, config::Context context, files::EnvLookup env)
    : desktop_(std::move(desktop)),
      context_(std::move(context)),
      env_(std::move(env)),
      commands_(std::make_unique<CommandTable>()) {}

App::~App() = default;

void App::missing_state(const char* type) {
  diag::say("start: a shared state is used before it was registered: {}", type);
  std::fflush(stderr);
  std::abort();
}

}  // namespace shell

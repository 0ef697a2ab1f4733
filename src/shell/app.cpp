/*
 * Sets up the application handle and lets each optional seam be filled exactly once.
 */
#include "shell/app.h"

#include <cstdio>
#include <cstdlib>

#include "common/diag.h"
#include "shell/commands.h"
#include "shell/credentials.h"
#include "shell/search_sharing.h"

namespace shell {

// events_ reads the member desktop_, since the parameter is already moved from; this relies on
// desktop_ being declared first.
App::App(std::shared_ptr<platform::Desktop> desktop, config::Context context, files::EnvLookup env)
    : desktop_(std::move(desktop)),
      context_(std::move(context)),
      env_(std::move(env)),
      commands_(std::make_unique<CommandTable>()),
      events_(desktop_) {}

// Defined here because destroying commands_ needs the complete CommandTable, which the header only
// declares.
App::~App() = default;

namespace {

template <class T>
void provide_once(std::shared_ptr<T>& slot, std::shared_ptr<T> given, std::string_view what) {
  if (slot || !given) {
    diag::say("start: {} provided twice or empty", what);
    std::fflush(stderr);
    std::abort();
  }
  slot = std::move(given);
}

}  // namespace

void App::provide(std::shared_ptr<Credentials> credentials) {
  provide_once(credentials_, std::move(credentials), "the credentials");
}

void App::provide(std::shared_ptr<SearchSync> sync) {
  provide_once(search_sync_, std::move(sync), "the search sharing");
}

}  // namespace shell

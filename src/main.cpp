// The program's entry and its composition root: the one place that names
// every module. The desktop platform is handed to the shell with the modules
// installed, and the shell never gives the main thread back.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>

#include "account/account.h"
#include "addons/addons.h"
#include "ai/ai.h"
#include "auth/auth.h"
#include "forever/forever.h"
#include "shell/assistant.h"
#include "shell/registry.h"
#include "sightings/sightings.h"
#include "updates/updates.h"
#include "uploads/uploads.h"
#include "wow/detect.h"
#include "wow/wow.h"

#if QY_HAVE_GTK
#include "assets/assets.h"
#include "platform/gtk/gtk.h"
#include "shell/shell.h"
#endif

namespace {

// Each module plugs in its commands, shared states and background work. The
// order is the order in which their background tasks start. The AI
// credentials come first: they are prepared before the settings load, with
// the program's first HTTP client.
void install_modules(shell::Registry& registry) {
  // The assistant as this build ships it: switched off.
  registry.assistant(shell::ASSISTANT_ON);
  auth::install(registry);
  account::install(registry);
  wow::install(registry);
  // The roster task runs the uploads pass of the tracker addon's archive.
  forever::install(registry, {.uploads = [](shell::App& app) { uploads::keep_uploads(app); }});
  sightings::install(registry);
  // Addons go only into a game folder that is there, and every install and
  // update hands the fresh addon folders to the collector.
  addons::install(registry,
                  {.is_client = wow::is_existing_client, .hand_over = sightings::hand_over});
  ai::install(registry, ai::Options{});
  // Last: the update task starts after the other tasks and is what first
  // shows the main window.
  updates::install(registry);
}

}  // namespace

int main() {
  // Before any thread runs: libcurl's global set-up is not thread-safe.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::fputs("http client\n", stderr);
    return 101;
  }
#if QY_HAVE_GTK
  platform::gtk::Options options{.assets = &assets::embedded()};
#if QY_WEBDRIVER
  // A test build: a WebDriver that launches the program tells it where to
  // connect, and only then may it take over the windows.
  options.automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#endif
  shell::run(platform::gtk::create(std::move(options)), install_modules);
  return 0;
#else
  (void)install_modules;
  std::fputs("quillory: this build has no desktop backend (configured without QY_GUI).\n", stderr);
  return 1;
#endif
}

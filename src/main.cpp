// The program's entry and its composition root: the one place that names
// every module. The desktop platform is handed to the shell with the modules
// installed, and the shell never gives the main thread back.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "account/account.h"
#include "addons/addons.h"
#include "ai/ai.h"
#include "auth/auth.h"
#include "forever/forever.h"
#include "shell/assistant.h"
#include "shell/registry.h"
#include "sightings/sightings.h"
#include "sightings/worker/worker.h"
#include "updates/updates.h"
#include "uploads/uploads.h"
#include "wow/wow.h"

#if QY_WEBDRIVER
#include <charconv>

#include "addons/commands.h"
#endif

#if QY_HAVE_GTK
#include "assets/assets.h"
#include "platform/gtk/gtk.h"
#include "shell/shell.h"
#endif

namespace {

#if QY_WEBDRIVER
// A test build driven end to end: the addon downloads, which go only to the
// maker's HTTPS hosts, reach a fake download host on this machine when the
// run names its port and its certificate authority. Nothing else changes;
// other builds never read these variables.
net::ClientOptions test_download_options() {
  net::ClientOptions options = addons::download_options();
  const char* ca = std::getenv("QUILLORY_TEST_CA");
  const char* port = std::getenv("QUILLORY_TEST_DOWNLOADS");
  if (ca == nullptr || port == nullptr) return options;
  int to_port = 0;
  const std::string_view digits(port);
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), to_port);
  if (ec != std::errc() || end != digits.data() + digits.size() || to_port <= 0 ||
      to_port > 65535) {
    return options;
  }
  options.ca_file = ca;
  options.connect_to = {{.host = "", .port = 443, .to_host = "127.0.0.1", .to_port = to_port}};
  return options;
}
#endif

// Each module plugs in its commands and background work, and returns the
// states it shares; they are handed here to the modules that use them. The
// order is the order in which their background tasks start. The AI
// credentials come first: they are prepared before the settings load, with
// the program's first HTTP client.
void install_modules(shell::Registry& registry) {
  // The assistant as this build ships it: switched off.
  registry.assistant(shell::ASSISTANT_ON);
  const auto credentials = auth::install(registry);
  const auto account = account::install(registry);
  const auto loads = wow::install(registry);
  // The roster task runs the uploads pass of the tracker addon's archive.
  forever::install(registry, account, loads,
                   {.uploads = [shell = uploads::Handles(registry.handles()), account] {
                     uploads::keep_uploads(shell, *account);
                   }});
  // The update state exists before its task is installed (last): the
  // collector fetches an update the service asks for.
  const auto update = updates::prepare(registry, updates::production());
  // The collector: its search addon refresh, the sync status and the worker.
  const auto collector =
      sightings::worker::install(registry, {.account = account, .loads = loads, .updates = update});
  // Addons go only into a game folder that is there, and every install and
  // update hands the fresh addon folders to the collector.
  addons::Hooks addon_hooks{.is_client = wow::is_existing_client,
                            .hand_over = [collector] { sightings::hand_over(*collector); }};
#if QY_WEBDRIVER
  addons::install_with(registry,
                       {.hooks = std::move(addon_hooks), .client = test_download_options()});
#else
  addons::install(registry, std::move(addon_hooks));
#endif
  ai::install(registry, credentials, ai::Options{});
  // Last: the update task starts after the other tasks and is what first
  // shows the main window.
  updates::install(registry, update);
}

}  // namespace

int main(int argc, char** argv) {
  // An install starts a new program so to see that it runs here before it
  // takes the old one's place: it answers and ends before anything starts.
  if (argc == 2 && std::string_view(argv[1]) == updates::SELF_CHECK) {
    return updates::answer_self_check();
  }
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

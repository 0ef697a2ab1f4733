// A program for the web-process tests: the GTK backend with the test pages,
// its loop run the way the application runs it, and one line on standard
// output each time the main page finishes a load. A test kills the engine's
// processes from outside and watches this program live on.
//
//   page_child <data folder> <runtime folder>
#include <cstdio>
#include <cstdlib>

#include "config/config.h"
#include "fixture.h"
#include "platform/gtk/backend.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  ::setenv("GSETTINGS_BACKEND", "memory", 1);
  const std::string data = argv[1];
  auto context = config::build_context();
  if (!context) return 3;
  auto backend = std::make_shared<platform::gtk::Backend>(
      platform::gtk::Options{.assets = &gui_test::page_assets().set(),
                             .env = [data](std::string_view name) -> std::optional<std::string> {
                               if (name == "XDG_DATA_HOME") return data;
                               return std::nullopt;
                             },
                             .runtime_dir = argv[2],
                             // Short waits: the test brings the page back many times over.
                             .page_recovery = {.wait = std::chrono::milliseconds(50),
                                               .again_within = std::chrono::milliseconds(300),
                                               .tries = 3}});
  platform::Hooks hooks;
  hooks.invoke = [](platform::Call&) { return false; };
  hooks.notice_text = [](platform::Notice) { return std::string("It keeps ending."); };
  if (!backend->build(*context, std::move(hooks))) return 4;
  backend->start();
  g_signal_connect(backend->view("main"), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     std::puts("loaded");
                     std::fflush(stdout);
                   }),
                   nullptr);
  gtk_main();
  return 0;
}

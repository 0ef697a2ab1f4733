// The program's entry: the desktop platform, handed to the shell, which
// never gives the main thread back.
#include <cstdio>
#include <cstdlib>

#if QY_HAVE_GTK
#include "assets/assets.h"
#include "platform/gtk/gtk.h"
#include "shell/shell.h"
#endif

int main() {
#if QY_HAVE_GTK
  platform::gtk::Options options{.assets = &assets::embedded()};
#if QY_WEBDRIVER
  // A test build: a WebDriver that launches the program tells it where to
  // connect, and only then may it take over the windows.
  options.automation = std::getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;
#endif
  shell::run(platform::gtk::create(std::move(options)));
  return 0;
#else
  std::fputs("quillory: this build has no desktop backend (configured without QY_GUI).\n", stderr);
  return 1;
#endif
}

#pragma once
// The web engine: the context every view shares, the pages served from the
// embedded assets on the app's own scheme, the rules every view follows (no
// navigation away from the app's pages, no new windows, no downloads), and a
// page brought back when its web process ends. Main thread only.
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "assets/assets.h"
#include "config/config.h"
#include "platform/desktop.h"
#include "platform/gtk/gtk.h"
#include "platform/gtk/handles.h"

namespace platform::gtk {

class Web {
 public:
  struct Setup {
    const assets::AssetSet* assets = nullptr;
    const config::Context* context = nullptr;
    const Hooks* hooks = nullptr;  // for what the user must be told natively
    bool devtools = false;
    bool automation = false;
    // The view a driver's session takes (automation only).
    std::function<WebKitWebView*()> automation_view;
    // How a page is brought back after its process ends.
    PageRecovery recovery;
  };
  explicit Web(Setup setup);
  ~Web();
  Web(const Web&) = delete;
  Web& operator=(const Web&) = delete;

  // A view of the window's page (not loaded yet) with its calls going to
  // `content`; after the first, views share `related`'s web process.
  WebKitWebView* new_view(const config::WindowConfig& config, WebKitUserContentManager* content,
                          WebKitWebView* related);

 private:
  struct Signals;
  void serve(WebKitURISchemeRequest* request) const;
  void process_ended(WebKitWebView* view, WebKitWebProcessTerminationReason reason);
  void reload(WebKitWebView* view);
  void tell_and_wait(WebKitWebView* view);
  // A process of the engine died before it told its process id: the views
  // wait for a launch that never ends.
  void launch_failed();

  Setup setup_;
  Object<WebKitWebContext> context_;
  void* served_ = nullptr;  // what the scheme's handler holds; the context owns it
  // Each view's way back after its process ended: when it was last
  // reloaded, how many endings came soon after a reload in a row, and the
  // pending reload.
  struct Recovery {
    std::string address;  // the page's own
    std::optional<std::chrono::steady_clock::time_point> reloaded;
    int repeats = 0;
    guint timer = 0;
  };
  std::map<WebKitWebView*, Recovery> recovery_;
};

}  // namespace platform::gtk

#pragma once
// The windows by label: each built around its page's web view, shown,
// hidden, unminimized and focused, asked about, and their close requests and
// ends handed on. Main thread only.
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/config.h"
#include "platform/desktop.h"
#include "platform/gtk/page.h"

namespace platform::gtk {

class Windows {
 public:
  struct Events {
    // A close request; true keeps the window.
    std::function<bool(const Page&)> close_requested;
    // The window is gone (its page with it).
    std::function<void(const std::string& label)> gone;
  };
  // `trace`: say on a diagnostic line when a window is built, shown or
  // hidden (a test run under a driver checks the window's start).
  Windows(Events events, bool trace);
  // The windows go quietly: no close or end reaches anyone.
  ~Windows();
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  // Builds the window around the page's view and keeps the page.
  Page& add(std::unique_ptr<Page> page, const config::WindowConfig& config);
  // Lets go of the signal handlers that `owners` connected to the pages, so
  // that nothing reaches them while the windows go.
  void disconnect(std::initializer_list<const void*> owners);

  Page* find(std::string_view label) const;
  Page* find(WebKitUserContentManager* content) const;
  Page* find(WebKitWebView* view) const;
  Page* first() const;
  const std::vector<std::unique_ptr<Page>>& all() const { return pages_; }

  void show(Page& page);
  void hide(Page& page);
  void unminimize(Page& page);
  void focus(Page& page);
  static bool visible(const Page& page);
  static bool minimized(const Page& page);
  static bool focused(const Page& page);

 private:
  struct Signals;
  void trace(const Page& page, std::string_view what) const;
  void destroyed(GtkWindow* window);

  Events events_;
  bool trace_;
  std::vector<std::unique_ptr<Page>> pages_;
};

}  // namespace platform::gtk

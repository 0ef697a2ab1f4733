#pragma once
// One window and its page: the record the windows, the web views and the
// page bridge share. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>

#include "platform/gtk/handles.h"

namespace platform::gtk {

struct Page {
  std::string label;
  GtkWidget* window = nullptr;  // owned by GTK: alive until destroyed
  WebKitWebView* view = nullptr;
  Object<WebKitUserContentManager> content;
  // Event name -> the page's handler ids subscribed to it.
  std::map<std::string, std::set<int64_t>, std::less<>> listeners;
};

}  // namespace platform::gtk

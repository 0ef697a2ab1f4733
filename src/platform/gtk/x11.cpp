/*
 * Gets the timestamp by a blocking round trip to the X server.
 */
#include "platform/gtk/x11.h"

#include <gdk/gdkx.h>

namespace platform::gtk {

guint32 user_time(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  // The window is null until the widget is realized.
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    return gdk_x11_get_server_time(gdk_window);
  }
  return GDK_CURRENT_TIME;
}

}  // namespace platform::gtk

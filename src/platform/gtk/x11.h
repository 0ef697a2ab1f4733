#pragma once
// What the X11 side of GDK offers. Kept in a file of its own: Xlib's macros
// (Bool, Status, None) clash with ordinary names elsewhere.
#include <gtk/gtk.h>

namespace platform::gtk {

// The X server's current time for a shown window, so that the window
// manager takes a request to raise it as the user's own; GDK_CURRENT_TIME
// elsewhere.
guint32 user_time(GtkWidget* window);

}  // namespace platform::gtk

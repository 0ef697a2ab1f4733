#pragma once
// The application's icon as the toolkit draws it.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "config/config.h"
#include "platform/gtk/handles.h"

namespace platform::gtk {

// The icon's RGBA pixels as a picture; none when the pixels do not match
// its size.
Object<GdkPixbuf> pixbuf(const config::Icon& icon);

}  // namespace platform::gtk

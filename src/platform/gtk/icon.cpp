/*
 * Checks an icon's pixel buffer against its size, then wraps a copy of it in a GdkPixbuf.
 */
#include "platform/gtk/icon.h"

namespace platform::gtk {

Object<GdkPixbuf> pixbuf(const config::Icon& icon) {
  if (icon.width == 0 || icon.rgba.size() != size_t{icon.width} * icon.height * 4) return {};
  // The picture keeps the bytes it needs.
  auto bytes = Bytes::adopt(g_bytes_new(icon.rgba.data(), icon.rgba.size()));
  // Rows are packed without padding: a width of 16 gives a stride of 64 bytes.
  return adopt(gdk_pixbuf_new_from_bytes(
      bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
      static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
}

}  // namespace platform::gtk

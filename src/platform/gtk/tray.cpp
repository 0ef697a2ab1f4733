#include "platform/gtk/tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "common/diag.h"
#include "platform/gtk/handles.h"
#include "rt/rt.h"

namespace platform::gtk {

namespace {

constexpr std::string_view kIconFile = "quillory-tray.png";

// Writes the icon where the indicator can find it; the result is its path.
// The indicator is given that full path rather than an icon name in a theme
// folder of our own: with a theme folder, its fallback for desktops without
// a status-bar host reads past the end of the theme's search path.
Result<std::string> write_icon(const config::Icon& icon, const std::filesystem::path& dir) {
  if (icon.rgba.size() != size_t{icon.width} * icon.height * 4) {
    return Err("the tray icon has the wrong size");
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  auto pixbuf = adopt(
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4)));
  g_bytes_unref(bytes);
  const auto path = dir / kIconFile;
  Error error;
  if (!pixbuf || !gdk_pixbuf_save(pixbuf.get(), path.c_str(), "png", error.out(), nullptr)) {
    return Err(fmt::format("cannot write the tray icon: {}", error.message()));
  }
  return path.string();
}

}  // namespace

Result<std::unique_ptr<TrayIcon>> TrayIcon::create(Tray tray,
                                                   const std::filesystem::path& image_dir) {
  std::unique_ptr<TrayIcon> self(new TrayIcon(std::move(tray)));
  std::string image;
  if (self->tray_.icon && !image_dir.empty()) {
    if (auto written = write_icon(*self->tray_.icon, image_dir); written) {
      image = *written;
    } else {
      diag::say("tray: {}", written.error());
    }
  }

  AppIndicator* indicator = app_indicator_new(self->tray_.id.c_str(), image.c_str(),
                                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (indicator == nullptr) return Err("the status-bar item could not be created");
  self->indicator_ = indicator;
  if (!image.empty()) {
    app_indicator_set_icon_full(indicator, image.c_str(), self->tray_.tooltip.c_str());
  }
  app_indicator_set_title(indicator, self->tray_.tooltip.c_str());

  GtkWidget* menu = gtk_menu_new();
  self->menu_ = g_object_ref_sink(menu);
  for (const auto& item : self->tray_.items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(entry, item.enabled);
    g_object_set_data_full(G_OBJECT(entry), "quillory-id", g_strdup(item.id.c_str()), g_free);
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* entry, gpointer data) {
                       const char* id = static_cast<const char*>(
                           g_object_get_data(G_OBJECT(entry), "quillory-id"));
                       static_cast<TrayIcon*>(data)->choose(id ? id : "");
                     }),
                     self.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    gtk_widget_show(entry);
  }
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return self;
}

TrayIcon::~TrayIcon() {
  if (indicator_ != nullptr) {
    app_indicator_set_status(static_cast<AppIndicator*>(indicator_), APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(indicator_);
  }
  if (menu_ != nullptr) {
    gtk_widget_destroy(GTK_WIDGET(menu_));
    g_object_unref(menu_);
  }
}

void TrayIcon::choose(std::string_view item_id) const {
  if (tray_.on_item) rt::guarded("tray", [&] { tray_.on_item(item_id); });
}

}  // namespace platform::gtk

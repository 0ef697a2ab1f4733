#include "platform/gtk/tray.h"

#include "common/diag.h"
#include "platform/gtk/icon.h"
#include "rt/rt.h"

namespace platform::gtk {

namespace {

constexpr std::string_view kIconFile = "quillory-tray.png";

// Writes the icon where the indicator can find it; the result is its path,
// none (with a diagnostic line) when it cannot be written. The indicator is
// given that full path rather than an icon name in a theme folder of our
// own: with a theme folder, its fallback for desktops without a status-bar
// host reads past the end of the theme's search path.
std::optional<std::string> write_icon(const config::Icon& icon, const std::filesystem::path& dir) {
  auto picture = pixbuf(icon);
  if (!picture) {
    diag::say("tray: the icon's pixels do not match its size");
    return std::nullopt;
  }
  const auto path = dir / kIconFile;
  Error error;
  if (!gdk_pixbuf_save(picture.get(), path.c_str(), "png", error.out(), nullptr)) {
    diag::say("tray: cannot write {}: {}", path.string(), error.message());
    return std::nullopt;
  }
  return path.string();
}

}  // namespace

struct TrayIcon::Signals {
  static void on_activate(GtkMenuItem*, gpointer data) {
    const auto* entry = static_cast<const TrayIcon::Entry*>(data);
    entry->owner->choose(entry->id);
  }
};

std::expected<std::unique_ptr<TrayIcon>, TrayFailure> TrayIcon::create(
    Tray tray, const std::filesystem::path& image_dir) {
  std::unique_ptr<TrayIcon> self(new TrayIcon(std::move(tray)));
  std::string image;
  if (self->tray_.icon && !image_dir.empty()) {
    image = write_icon(*self->tray_.icon, image_dir).value_or("");
  }

  self->indicator_ = adopt(app_indicator_new(self->tray_.id.c_str(), image.c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS));
  if (!self->indicator_) return std::unexpected(TrayFailure::Unavailable);
  AppIndicator* indicator = self->indicator_.get();
  if (!image.empty()) {
    app_indicator_set_icon_full(indicator, image.c_str(), self->tray_.tooltip.c_str());
  }
  app_indicator_set_title(indicator, self->tray_.tooltip.c_str());

  self->menu_ = ref_sink(gtk_menu_new());
  GtkWidget* menu = self->menu_.get();
  for (const auto& item : self->tray_.items) {
    auto& entry = self->entries_.emplace_back(
        std::make_unique<Entry>(Entry{.owner = self.get(), .id = item.id}));
    GtkWidget* widget = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(widget, item.enabled);
    g_signal_connect(widget, "activate", G_CALLBACK(Signals::on_activate), entry.get());
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), widget);
    gtk_widget_show(widget);
  }
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  return self;
}

TrayIcon::~TrayIcon() {
  if (indicator_) app_indicator_set_status(indicator_.get(), APP_INDICATOR_STATUS_PASSIVE);
  // Destroyed first: its items report into `entries_`, which go after it.
  if (menu_) gtk_widget_destroy(menu_.get());
}

void TrayIcon::choose(std::string_view item_id) const {
  if (tray_.on_item) rt::guarded("tray", [&] { tray_.on_item(item_id); });
}

}  // namespace platform::gtk

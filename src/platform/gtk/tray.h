#pragma once
// The status-bar item: an appindicator with the application's icon, its
// tooltip as the title, and a menu whose items report their ids.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <expected>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/desktop.h"
#include "platform/gtk/handles.h"

namespace platform::gtk {

class TrayIcon {
 public:
  // `image_dir`: a private folder for the icon file the indicator shows;
  // empty for no image.
  static std::expected<std::unique_ptr<TrayIcon>, TrayFailure> create(
      Tray tray, const std::filesystem::path& image_dir);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const Tray& tray() const { return tray_; }
  // What choosing an item does; for the tests, which cannot open the menu.
  void choose(std::string_view item_id) const;

 private:
  // What a menu item's activation reports.
  struct Entry {
    const TrayIcon* owner;
    std::string id;
  };
  struct Signals;
  explicit TrayIcon(Tray tray) : tray_(std::move(tray)) {}
  Tray tray_;
  std::vector<std::unique_ptr<Entry>> entries_;
  Object<AppIndicator> indicator_;
  Object<GtkWidget> menu_;  // destroyed before it is let go
};

}  // namespace platform::gtk

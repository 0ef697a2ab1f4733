#pragma once
// The status-bar item: an appindicator with the application's icon, its
// tooltip as the title, and a menu whose items report their ids.
#include <filesystem>
#include <memory>

#include "common/result.h"
#include "platform/shell.h"

namespace platform::gtk {

class TrayIcon {
 public:
  // `image_dir`: a private folder for the icon file the indicator shows;
  // empty for no image.
  static Result<std::unique_ptr<TrayIcon>> create(Tray tray,
                                                  const std::filesystem::path& image_dir);
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  const Tray& tray() const { return tray_; }
  // What choosing an item does; for the tests, which cannot open the menu.
  void choose(std::string_view item_id) const;

 private:
  explicit TrayIcon(Tray tray) : tray_(std::move(tray)) {}
  Tray tray_;
  void* indicator_ = nullptr;  // AppIndicator
  void* menu_ = nullptr;       // GtkMenu
};

}  // namespace platform::gtk

// The parts of the desktop beside the windows and pages: the tray item, the
// hotkeys, the folder dialog and the web-link opener.
#include "common/diag.h"
#include "platform/gtk/backend.h"
#include "platform/gtk/hotkeys.h"
#include "platform/gtk/tray.h"
#include "platform/gtk/windows.h"
#include "rt/rt.h"

namespace platform::gtk {

namespace {

// The tray and the hotkeys belong to the main thread; a call from anywhere
// else is a fault of the caller.
bool on_main_thread_or_say(const Backend& self, std::string_view area) {
  if (self.on_main_thread()) return true;
  diag::say("{}: asked off the main thread", area);
  return false;
}

// A folder dialog being answered: it keeps itself until its response.
struct FolderDialog {
  Object<GtkFileChooserNative> dialog;
  std::function<void(std::optional<std::string>)> done;
};

void on_folder_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The dialog goes when this ends; the toolkit holds it through the signal.
  std::unique_ptr<FolderDialog> self(static_cast<FolderDialog*>(data));
  std::optional<std::string> folder;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      folder = take_chars(path);
    }
  }
  rt::guarded("folder dialog", [&] { self->done(std::move(folder)); });
}

}  // namespace

std::expected<void, TrayFailure> Backend::set_tray(Tray tray) {
  if (!on_main_thread_or_say(*this, "tray") || !toolkit_ready_) {
    return std::unexpected(TrayFailure::NotReady);
  }
  auto icon = TrayIcon::create(std::move(tray), runtime_dir_);
  if (!icon) return std::unexpected(icon.error());
  tray_ = std::move(*icon);
  return {};
}

const TrayIcon* Backend::tray() const {
  return tray_.get();
}

std::expected<void, HotkeyFailure> Backend::register_hotkey(const Hotkey& hotkey) {
  if (!on_main_thread_or_say(*this, "hotkey") || !hotkeys_) {
    return std::unexpected(HotkeyFailure::Unsupported);
  }
  return hotkeys_->add(hotkey);
}

void Backend::unregister_hotkeys() {
  if (on_main_thread_or_say(*this, "hotkey") && hotkeys_) hotkeys_->remove_all();
}

void Backend::pick_folder(std::string title, std::function<void(std::optional<std::string>)> done) {
  if (!on_main_thread()) {
    post([weak = weak_from_this(), title = std::move(title), done = std::move(done)]() mutable {
      if (auto self = weak.lock()) self->pick_folder(std::move(title), std::move(done));
    });
    return;
  }
  GtkWindow* parent = window(config::MAIN_WINDOW);
  auto* state = new FolderDialog{
      .dialog = adopt(gtk_file_chooser_native_new(
          title.c_str(), parent, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel")),
      .done = std::move(done)};
  GtkNativeDialog* dialog = GTK_NATIVE_DIALOG(state->dialog.get());
  gtk_native_dialog_set_modal(dialog, TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_folder_response), state);
  gtk_native_dialog_show(dialog);
}

std::expected<void, OpenFailure> Backend::open_url(std::string_view url) {
  Error error;
  if (g_app_info_launch_default_for_uri(std::string(url).c_str(), nullptr, error.out())) return {};
  diag::say("opener: {}", error.message());
  const bool no_handler = error.matches(G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
                          error.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND);
  return std::unexpected(no_handler ? OpenFailure::NoHandler : OpenFailure::Failed);
}

}  // namespace platform::gtk

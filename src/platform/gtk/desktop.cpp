// The parts of the desktop beside the windows: the tray item, the hotkeys and
// the folder dialog.
#include "common/diag.h"
#include "platform/gtk/backend.h"
#include "platform/gtk/hotkeys.h"
#include "platform/gtk/tray.h"
#include "rt/rt.h"

namespace platform::gtk {

namespace {

Result<void> main_thread_only(const Backend& self) {
  if (!self.on_main_thread()) return Err("This belongs to the main thread.");
  return {};
}

}  // namespace

Result<void> Backend::set_tray(Tray tray) {
  TRY(main_thread_only(*this));
  if (!toolkit_ready_) return Err("the desktop is not ready");
  auto icon = TRY(TrayIcon::create(std::move(tray), runtime_dir_));
  tray_ = std::move(icon);
  return {};
}

const TrayIcon* Backend::tray() const {
  return tray_.get();
}

Result<void> Backend::register_hotkey(const Hotkey& hotkey) {
  TRY(main_thread_only(*this));
  if (!hotkeys_) return Err("the desktop is not ready");
  return hotkeys_->add(hotkey);
}

Result<void> Backend::unregister_hotkeys() {
  TRY(main_thread_only(*this));
  if (!hotkeys_) return {};
  return hotkeys_->remove_all();
}

void Backend::pick_folder(std::string title, std::function<void(std::optional<std::string>)> done) {
  if (!on_main_thread()) {
    post([weak = weak_from_this(), title = std::move(title), done = std::move(done)]() mutable {
      if (auto self = weak.lock()) self->pick_folder(std::move(title), std::move(done));
    });
    return;
  }
  Page* parent = find_page(config::MAIN_WINDOW);
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(title.c_str(), parent ? GTK_WINDOW(parent->window) : nullptr,
                                  GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "_Select", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
  using Done = std::function<void(std::optional<std::string>)>;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, gint response, gpointer data) {
        std::optional<std::string> folder;
        if (response == GTK_RESPONSE_ACCEPT) {
          if (char* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
            folder = take_chars(path);
          }
        }
        // Taken out first: dropping the dialog below frees `data`.
        Done done = std::move(*static_cast<Done*>(data));
        g_object_unref(dialog);
        rt::guarded("folder dialog", [&] { done(std::move(folder)); });
      }),
      new Done(std::move(done)), [](gpointer data, GClosure*) { delete static_cast<Done*>(data); },
      GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace platform::gtk

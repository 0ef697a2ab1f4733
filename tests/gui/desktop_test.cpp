// The desktop around the windows: the tray item, global hotkeys and the
// folder dialog.
#include <gmock/gmock.h>
#include <keybinder.h>

#include "fixture.h"
#include "platform/gtk/hotkeys.h"
#include "platform/gtk/tray.h"

namespace gui_test {
namespace {

TEST_F(Gui, TheTrayShowsTheIconAndReportsItsItems) {
  start();
  std::vector<std::string> chosen;
  auto context = config::build_context();
  ASSERT_TRUE(
      backend().set_tray({.id = "helper",
                          .tooltip = "Quillory",
                          .icon = context->icon,
                          .items = {{"ask", "Ask Quillory", true},
                                    {"open", "Open Quillory", true},
                                    {"quit", "Quit Quillory", true}},
                          .on_item = [&](std::string_view id) { chosen.emplace_back(id); }}));
  // The icon file the indicator names: the context's 32 x 32 picture.
  platform::gtk::Error error;
  const auto icon = platform::gtk::adopt(
      gdk_pixbuf_new_from_file((runtime_.path() / "quillory-tray.png").c_str(), error.out()));
  ASSERT_TRUE(icon) << error.message();
  EXPECT_EQ(gdk_pixbuf_get_width(icon.get()), 32);
  EXPECT_EQ(gdk_pixbuf_get_height(icon.get()), 32);

  // Without a status-bar host (as here) the indicator falls back to an icon
  // of its own after a moment; give it that moment.
  pump_until([] { return false; }, 1s);
  ASSERT_NE(backend().tray(), nullptr);
  backend().tray()->choose("open");
  backend().tray()->choose("quit");
  EXPECT_THAT(chosen, testing::ElementsAre("open", "quit"));
}

TEST_F(Gui, HotkeysRegisterOnceAndRefuseUnknownKeys) {
  start();
  if (!keybinder_supported()) GTEST_SKIP() << "no global hotkeys on this display (X11 only)";
  using platform::Hotkey;
  const Hotkey combo{.modifiers = platform::kControl | platform::kShift, .key = "F7"};
  EXPECT_EQ(platform::gtk::accelerator(combo), "<Control><Shift>F7");
  EXPECT_FALSE(platform::gtk::accelerator({.modifiers = 0, .key = "NoSuchKey"}));

  ASSERT_TRUE(backend().register_hotkey(combo));
  EXPECT_EQ(backend().register_hotkey(combo).error(), platform::HotkeyFailure::AlreadyRegistered);
  EXPECT_EQ(backend().register_hotkey({.modifiers = platform::kAlt, .key = "NoSuchKey"}).error(),
            platform::HotkeyFailure::Invalid);

  // After letting go of all of them the same keys can be taken again.
  backend().unregister_hotkeys();
  EXPECT_TRUE(backend().register_hotkey(combo));
}

// The folder dialog the page opens, answered as a user would answer it.
GtkFileChooserDialog* open_chooser() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkFileChooserDialog* found = nullptr;
  for (GList* l = toplevels; l != nullptr; l = l->next) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      found = GTK_FILE_CHOOSER_DIALOG(l->data);
    }
  }
  g_list_free(toplevels);
  return found;
}

TEST_F(Gui, TheFolderDialogAnswersTheChoiceOrNull) {
  start();
  wait_ready();
  // The chosen folder sits alone in a fresh parent, so the dialog lists a
  // single entry instead of the whole temporary folder.
  testing_support::TempDir parent;
  const std::filesystem::path folder = parent / "chosen";
  std::filesystem::create_directory(folder);
  const struct {
    GtkResponseType response;
    std::string answer;
  } cases[] = {
      {GTK_RESPONSE_ACCEPT, json::to_string(json::Value(folder.string()))},
      {GTK_RESPONSE_CANCEL, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    js(R"(window.picked = undefined;
          window.call("plugin:dialog|open",
                      {options: {directory: true, multiple: false, title: "Choose a folder"}})
            .then((r) => { window.picked = r; });
          return null;)");
    GtkFileChooserDialog* dialog = nullptr;
    ASSERT_TRUE(pump_until([&] { return (dialog = open_chooser()) != nullptr; }));
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Choose a folder");
    if (c.response == GTK_RESPONSE_ACCEPT) {
      // The chooser loads folders in the background and may drop a selection
      // made before its listing arrived, so the choice is repeated until it
      // holds, as a user would click again.
      auto next_try = std::chrono::steady_clock::now();
      ASSERT_TRUE(pump_until([&] {
        const platform::gtk::Chars name(gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)));
        const bool ok = name && folder == name.get();
        if (!ok && std::chrono::steady_clock::now() >= next_try) {
          gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), folder.c_str());
          next_try = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        }
        return ok;
      }));
    }
    gtk_dialog_response(GTK_DIALOG(dialog), c.response);
    ASSERT_TRUE(wait_js("window.picked !== undefined"));
    auto picked = js("return window.picked;");
    auto expected = json::parse(R"({"ok":)" + c.answer + "}");
    EXPECT_EQ(json::to_string(picked), json::to_string(*expected));
  }
}

}  // namespace
}  // namespace gui_test

// The web engine's processes: a page whose process ends comes back, a page
// that keeps ending is reported instead of reloaded for ever, the window is
// the page's colour before the page draws, and a stop leaves no process of
// the engine behind.
#include <gmock/gmock.h>
#include <signal.h>

#include "fixture.h"
#include "platform/gtk/processes.h"

namespace gui_test {
namespace {

using testing::HasSubstr;

// The web content processes of this test (the network process stays).
std::vector<pid_t> web_processes() {
  std::vector<pid_t> out;
  for (const auto& p : platform::gtk::live_descendants()) {
    if (p.name.starts_with("WebKitWebProces")) out.push_back(p.pid);
  }
  return out;
}

// Counts the loads of a view that finish.
struct Loads {
  int finished = 0;
  explicit Loads(WebKitWebView* view) {
    g_signal_connect(view, "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) ++static_cast<Loads*>(data)->finished;
                     }),
                     this);
    view_ = view;
  }
  ~Loads() { g_signal_handlers_disconnect_by_data(view_, this); }
  WebKitWebView* view_;
};

// The message dialogs on screen.
std::vector<GtkMessageDialog*> messages() {
  std::vector<GtkMessageDialog*> out;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) {
      out.push_back(GTK_MESSAGE_DIALOG(l->data));
    }
  }
  g_list_free(all);
  return out;
}

std::string message_text(GtkMessageDialog* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  return platform::gtk::take_chars(text);
}

class WebProcess : public Gui {
 protected:
  // Kills the page's web process and waits until it is gone.
  void kill_web_process() {
    const auto pids = web_processes();
    ASSERT_EQ(pids.size(), 1u) << "one web process serves the app's pages";
    ASSERT_EQ(::kill(pids[0], SIGKILL), 0);
    ASSERT_TRUE(pump_until([&] {
      const auto now = web_processes();
      return std::find(now.begin(), now.end(), pids[0]) == now.end();
    }));
  }
};

TEST_F(WebProcess, AKilledWebProcessBringsThePageBack) {
  start();
  wait_ready();
  js("window.before = true;");
  Loads loads(backend().view("main"));

  testing::internal::CaptureStderr();
  kill_web_process();
  ASSERT_TRUE(pump_until([&] { return loads.finished >= 1; })) << "the page was not reloaded";
  const std::string err = testing::internal::GetCapturedStderr();
  wait_ready();
  EXPECT_EQ(js("return window.before === undefined;").as_bool(), true) << "a new document";
  EXPECT_EQ(err, "web: the page's process crashed; reloading the page\n");
  EXPECT_TRUE(messages().empty());
  // The new page works as the old one did.
  EXPECT_EQ(json::to_string(call("echo", R"({"n":1})")), R"({"ok":{"n":1}})");
}

TEST_F(WebProcess, APageThatEndsAgainAtOnceIsReportedNotReloadedInALoop) {
  start({.hooks = {.notice_text = [](platform::Notice notice) {
           return notice == platform::Notice::PageKeepsEnding ? std::string("It keeps ending.")
                                                              : std::string("?");
         }}});
  wait_ready();
  Loads loads(backend().view("main"));
  testing::internal::CaptureStderr();
  kill_web_process();
  ASSERT_TRUE(pump_until([&] { return loads.finished >= 1; }));
  wait_ready();

  kill_web_process();
  ASSERT_TRUE(pump_until([] { return !messages().empty(); })) << "no message was shown";
  pump_until([] { return false; }, 1s);
  EXPECT_EQ(loads.finished, 1) << "the page was reloaded again";
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_THAT(err, HasSubstr("it ended again at once, so the user is told\n"));
  const auto shown = messages();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(message_text(shown[0]), "It keeps ending.");
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(shown[0])), backend().window("main"));

  // Once the user has read it, the page gets one more try.
  gtk_dialog_response(GTK_DIALOG(shown[0]), GTK_RESPONSE_CLOSE);
  ASSERT_TRUE(pump_until([&] { return loads.finished >= 2; }));
  wait_ready();
  EXPECT_TRUE(messages().empty());
}

TEST_F(WebProcess, TheMainWindowIsThePagesColourBeforeThePageDraws) {
  start();
  GtkWindow* w = backend().window("main");
  ASSERT_NE(w, nullptr);
  GdkRGBA window_colour{};
  GdkRGBA* got = nullptr;
  gtk_style_context_get(gtk_widget_get_style_context(GTK_WIDGET(w)), GTK_STATE_FLAG_NORMAL,
                        "background-color", &got, nullptr);
  ASSERT_NE(got, nullptr);
  window_colour = *got;
  gdk_rgba_free(got);
  const GdkRGBA black{0, 0, 0, 1};
  EXPECT_TRUE(gdk_rgba_equal(&window_colour, &black)) << gdk_rgba_to_string(&window_colour);
  GdkRGBA view_colour{};
  webkit_web_view_get_background_color(backend().view("main"), &view_colour);
  EXPECT_TRUE(gdk_rgba_equal(&view_colour, &black)) << gdk_rgba_to_string(&view_colour);
}

TEST_F(WebProcess, AStopLeavesNoProcessOfTheEngineBehind) {
  start();
  wait_ready();
  ASSERT_FALSE(platform::gtk::live_descendants().empty());
  testing::internal::CaptureStderr();
  backend().quit_cleanly(false);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "quit: asked to stop\n");
  EXPECT_TRUE(platform::gtk::live_descendants().empty());
}

}  // namespace
}  // namespace gui_test

// The windows of the real context on the display: built hidden from the
// window table, shown and hidden by label, close requests handed to the
// application, and the main-thread queue.
#include <gmock/gmock.h>

#include <atomic>
#include <thread>

#include "fixture.h"

namespace gui_test {
namespace {

TEST_F(Gui, OnlyTheMainWindowIsBuiltHiddenWithItsTableSizes) {
  bool setup_saw_window = false;
  start({.hooks = {.setup = [&] { setup_saw_window = backend().has_window("main"); }}});
  EXPECT_TRUE(setup_saw_window) << "setup runs once the windows exist";
  EXPECT_TRUE(backend().has_window("main"));
  EXPECT_FALSE(backend().has_window("overlay"));
  EXPECT_EQ(backend().is_visible("main"), false);

  GtkWindow* w = backend().window("main");
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(gtk_window_get_title(w), "Quillory");
  int width = 0, height = 0;
  gtk_window_get_default_size(w, &width, &height);
  EXPECT_EQ(width, 1040);
  EXPECT_EQ(height, 720);

  backend().show("main");
  EXPECT_EQ(backend().is_visible("main"), true);
  ASSERT_TRUE(pump_until([&] {
    gtk_window_get_size(w, &width, &height);
    return width == 1040 && height == 720;
  }));
  // The minimum size holds against a request to shrink.
  gtk_window_resize(w, 300, 200);
  pump_until([] { return false; }, 300ms);
  gtk_window_get_size(w, &width, &height);
  EXPECT_GE(width, 880);
  EXPECT_GE(height, 620);

  backend().hide("main");
  EXPECT_EQ(backend().is_visible("main"), false);
  EXPECT_EQ(backend().is_minimized("main"), false);
}

TEST_F(Gui, TheOverlayIsBuiltFromItsOwnRow) {
  start({.overlay = true});
  GtkWindow* w = backend().window("overlay");
  ASSERT_NE(w, nullptr);
  EXPECT_STREQ(gtk_window_get_title(w), "Ask Quillory");
  EXPECT_FALSE(gtk_window_get_decorated(w));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(w));
  EXPECT_TRUE(gtk_widget_get_app_paintable(GTK_WIDGET(w)));
  int width = 0, height = 0;
  gtk_window_get_default_size(w, &width, &height);
  EXPECT_EQ(width, 540);
  EXPECT_EQ(height, 720);
  EXPECT_EQ(backend().is_visible("overlay"), false);
  wait_ready("overlay");
  EXPECT_EQ(js("return document.title;", "overlay").as_string(), "Overlay page");
}

TEST_F(Gui, DeveloperToolsOnlyWhenAskedFor) {
  const struct {
    std::optional<std::string> value;
    bool tools;
  } cases[] = {{std::nullopt, false}, {"0", false}, {"1", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("unset"));
    start({.env = [&](std::string_view name) {
      return name == "QUILLORY_DEVTOOLS" ? c.value : std::nullopt;
    }});
    WebKitSettings* settings = webkit_web_view_get_settings(backend().view("main"));
    EXPECT_EQ(webkit_settings_get_enable_developer_extras(settings), c.tools);
    backend_.reset();
  }
}

TEST_F(Gui, AMissingWindowIsLeftAloneAndCannotBeAskedAbout) {
  start();
  for (auto op : {&platform::Desktop::show, &platform::Desktop::hide,
                  &platform::Desktop::unminimize, &platform::Desktop::focus}) {
    (backend().*op)("overlay");
  }
  EXPECT_FALSE(backend().has_window("overlay"));
  for (auto query : {&platform::Desktop::is_visible, &platform::Desktop::is_minimized,
                     &platform::Desktop::is_focused}) {
    EXPECT_EQ((backend().*query)("overlay"), std::nullopt);
    // Asked off the main thread, a window that exists has no answer either.
    std::optional<bool> elsewhere = true;
    std::thread([&] { elsewhere = (backend().*query)("main"); }).join();
    EXPECT_EQ(elsewhere, std::nullopt);
  }
}

TEST_F(Gui, ACloseRequestGoesToTheApplication) {
  start();
  wait_ready();
  backend().show("main");
  ASSERT_TRUE(js("window.marker = 42; return null;").is_null());

  // The application keeps the window: it is only hidden, and its page lives.
  gtk_window_close(backend().window("main"));
  ASSERT_TRUE(pump_until([&] { return !closes_.empty(); }));
  EXPECT_EQ(closes_, std::vector<std::string>{"main"});
  EXPECT_TRUE(backend().has_window("main"));
  EXPECT_EQ(backend().is_visible("main"), false);
  backend().show("main");
  EXPECT_EQ(js("return window.marker;").as_int(), 42);

  // When the application lets it go, the window is gone for good.
  keep_on_close_ = false;
  gtk_window_close(backend().window("main"));
  ASSERT_TRUE(pump_until([&] { return !backend().has_window("main"); }));
  EXPECT_EQ(backend().is_visible("main"), std::nullopt);
  backend().show("main");  // nothing left to show: nothing happens
}

TEST_F(Gui, WindowWorkFromOtherThreadsIsHandedToTheMainThread) {
  start();
  std::vector<int> order;
  std::atomic<int> posted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      EXPECT_FALSE(backend().on_main_thread());
      for (int i = 0; i < 50; ++i) {
        backend().post([&, t, i] {
          EXPECT_TRUE(backend().on_main_thread());
          order.push_back(t * 1000 + i);
        });
        ++posted;
      }
      // A window operation from here is carried out on the main thread.
      if (t == 0) backend().show("main");
    });
  }
  for (auto& t : threads) t.join();
  ASSERT_TRUE(pump_until([&] { return order.size() == 200; }));
  // Each thread's work ran in the order that thread posted it.
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (int v : order) {
      if (v / 1000 != t) continue;
      EXPECT_GT(v % 1000, last);
      last = v % 1000;
    }
  }
  EXPECT_TRUE(pump_until([&] { return backend().is_visible("main") == true; }));
}

}  // namespace
}  // namespace gui_test

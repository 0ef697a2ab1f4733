/*
 * Checks the address, asset and permission rules that the GTK pages code applies to web content.
 * The first two tests feed plain strings to free functions, so they need no window or running
 * engine. The last splits a command name into group and command, then asks the built application
 * context whether a given window may run such a command.
 */
#include "platform/gtk/pages.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "config/config.h"

namespace {

using namespace platform::gtk;

TEST(Pages, OnlyTheAppsOwnAddressesAreAppAddresses) {
  const struct {
    std::string_view uri;
    bool app;
  } cases[] = {
      {"quillory://localhost/index.html", true},
      {"quillory://localhost/", true},
      {"quillory://localhost/assets/main-abc.js?x#y", true},
      {"quillory://localhost", false},
      {"quillory://localhost.example.com/index.html", false},
      {"quillory://localhost@example.com/index.html", false},
      {"quillory://other/index.html", false},
      {"file:///etc/passwd", false},
      {"https://quillory.example/", false},
      {"about:blank", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uri);
    EXPECT_EQ(is_app_address(c.uri), c.app);
  }
  // A leading slash on the name is optional and is not doubled.
  EXPECT_EQ(page_address("index.html"), "quillory://localhost/index.html");
  EXPECT_EQ(page_address("/overlay.html"), "quillory://localhost/overlay.html");
}

TEST(Pages, RequestPathsNameAssetsExactly) {
  EXPECT_EQ(asset_key("/"), "/index.html");
  EXPECT_EQ(asset_key(""), "/index.html");
  EXPECT_EQ(asset_key("/overlay.html"), "/overlay.html");
  // No normalisation: the asset set decides what exists.
  EXPECT_EQ(asset_key("/Index.html"), "/Index.html");
  EXPECT_EQ(asset_key("/assets/../index.html"), "/assets/../index.html");
}

TEST(Pages, BuiltinNamesAndTheGrant) {
  auto listen = builtin_name("plugin:event|listen");
  ASSERT_TRUE(listen);
  EXPECT_EQ(listen->group, "event");
  EXPECT_EQ(listen->command, "listen");
  // Each of these lacks one needed part: the "plugin:" prefix, the bar, or a group or command that
  // is not empty.
  for (std::string_view not_builtin : {"get_settings", "plugin:", "plugin:event", "plugin:|listen",
                                       "plugin:event|", "event|listen"}) {
    SCOPED_TRACE(not_builtin);
    EXPECT_FALSE(builtin_name(not_builtin));
  }

  auto context = config::build_context();
  ASSERT_TRUE(context);
  // A grant depends on the window as well as the command: event|listen is allowed for "main" and
  // refused for the unknown window "elsewhere".
  const struct {
    std::string_view window;
    config::BuiltinCommand command;
    bool granted;
  } cases[] = {
      {"main", {"event", "listen"}, true},
      {"overlay", {"dialog", "open"}, true},
      {"main", {"window", "start_dragging"}, true},
      {"main", {"window", "close"}, false},
      {"main", {"window", "set_title"}, false},
      {"main", {"dialog", "save"}, false},
      {"main", {"dialog", "message"}, false},
      {"main", {"opener", "open_url"}, false},
      {"main", {"updater", "check"}, false},
      {"main", {"global-shortcut", "register"}, false},
      {"elsewhere", {"event", "listen"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}|{}", c.window, c.command.group, c.command.command));
    EXPECT_EQ(granted(*context, c.window, c.command), c.granted);
  }
}

}  // namespace

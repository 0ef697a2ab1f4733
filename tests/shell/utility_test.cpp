/*
 * Calls the utility commands as the page would, on the headless application, and checks each JSON
 * answer together with what reached the platform or the wake signals; each test starts its own
 * Harness, so opened links and stored wake-ups don't carry over.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace shell_test {
namespace {

TEST(Utility, OpenExternalOnlyOpensWebLinks) {
  struct Row {
    const char* url;
    bool opened;
  };
  const std::vector<Row> rows = {
      {"https://quillory.example/help", true},
      {"https://", true},
      {"HTTPS://quillory.example", false},
      {"http://quillory.example", false},
      {"mailto:help@quillory.example", false},
      {"/etc/passwd", false},
      {"file:///etc/passwd", false},
      {" https://quillory.example", false},
      {"https:/", false},
  };
  Harness h;
  std::vector<std::string> expected;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.url);
    const auto answer =
        h.call("open_external", R"({"url":)" + json::to_string(json::Value(row.url)) + "}");
    if (row.opened) {
      EXPECT_EQ(answer.json, "null");
      expected.push_back(row.url);
    } else {
      EXPECT_EQ(answer, error_text("Only web links can be opened."));
    }
    // The whole list is compared after each row, so a refused link that still reached the platform
    // fails here.
    EXPECT_EQ(h.hl->opened_urls(), expected);
  }
  h.hl->fail(platform::OpenFailure::NoHandler);
  EXPECT_EQ(h.call("open_external", R"({"url":"https://quillory.example"})"),
            error_text("Quillory couldn't open that link in your browser."));
}

TEST(Utility, AppInfo) {
  Harness h;
  EXPECT_EQ(h.call("app_info").json, R"({"version":")" QY_VERSION R"(","platform":"linux",)"
                                     R"("usageUrl":"https://chatgpt.com/settings/usage"})");
}

TEST(Utility, RetrySyncStoresOneWakeUp) {
  Harness h;
  EXPECT_EQ(h.call("retry_sync").json, "null");
  EXPECT_EQ(h.call("retry_sync").json, "null");
  EXPECT_TRUE(h.kick().retry.load());
  // Two retries while the worker is busy end its next wait once.
  EXPECT_TRUE(woken(h.kick().sightings_wake));
  EXPECT_FALSE(woken(h.kick().sightings_wake));
  // A retry wakes the sightings wait alone.
  EXPECT_FALSE(woken(h.kick().roster_wake));
}

}  // namespace
}  // namespace shell_test

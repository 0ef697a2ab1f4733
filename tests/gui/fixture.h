#pragma once
// A GTK backend on the test's display, showing a small page of our own:
// it records the calls that reach the application and lets the test run
// script in the page and wait, with a deadline, for what the page saw.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "assets/assets.h"
#include "json/json.h"
#include "platform/gtk/backend.h"
#include "platform/gtk/handles.h"
#include "support/temp_dir.h"

namespace gui_test {

using namespace std::chrono_literals;

// The "'sha256-...'" source of a script text.
std::string script_hash(std::string_view script);

// An asset set built in the test: each file brotli-compressed.
class TestAssets {
 public:
  struct File {
    std::string key;
    std::string content_type;
    std::string bytes;
  };
  TestAssets(std::vector<File> files, std::vector<std::string> script_hashes);
  const assets::AssetSet& set() const { return *set_; }

 private:
  std::vector<std::string> compressed_;
  std::vector<std::string> hashes_;
  std::vector<assets::Entry> entries_;
  std::vector<std::string_view> hash_views_;
  std::vector<File> files_;
  std::unique_ptr<assets::AssetSet> set_;
};

// The test pages: "/index.html" and "/other.html" with the page script.
const TestAssets& page_assets();

class Gui : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  struct Start {
    // Hooks other than `invoke` and `on_window_event`, which the fixture
    // provides.
    platform::Hooks hooks;
    // Build the overlay window too (the real table leaves it unbuilt).
    bool overlay = false;
    // Looked up first; the fixture's own data folder fills in the rest.
    files::EnvLookup env;
    // How a page whose process ended comes back.
    platform::gtk::PageRecovery recovery;
  };
  // Builds the backend with the real context and starts it (windows built,
  // setup run).
  void start(Start how);
  void start() { start(Start{}); }
  platform::gtk::Backend& backend() { return *backend_; }
  // The environment of a start: `over` first, then the fixture's data folder.
  files::EnvLookup env(files::EnvLookup over = {}) const;
  // The options the fixture builds its backend with.
  platform::gtk::Options options(files::EnvLookup over = {}) const;

  // Runs `body` as the body of an async function in the page and returns
  // its JSON result (null for undefined); fails the test on an exception
  // or the deadline.
  json::Value js(std::string_view body, std::string_view label = "main",
                 std::chrono::milliseconds timeout = 20s);
  // Waits until the page's expression `condition` is true.
  bool wait_js(std::string_view condition, std::string_view label = "main",
               std::chrono::milliseconds timeout = 20s);
  // Waits until the page of `label` has loaded and run its script.
  void wait_ready(std::string_view label = "main");
  // A call from the page, as the page makes it; returns the envelope.
  json::Value call(std::string_view command, std::string_view args_json = "{}",
                   std::string_view label = "main");

  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
    return backend_->pump_until(done, timeout);
  }

  // Calls that reached the application's invoke hook.
  struct Seen {
    std::string command;
    std::string args;
    std::string window;
  };
  std::vector<Seen> seen() const;

  testing_support::TempDir runtime_;
  testing_support::TempDir data_;  // XDG_DATA_HOME
  std::shared_ptr<platform::gtk::Backend> backend_;
  std::vector<std::string> closes_;  // close requests, by label
  bool keep_on_close_ = true;

 private:
  mutable std::mutex mu_;
  std::vector<Seen> seen_;
};

}  // namespace gui_test

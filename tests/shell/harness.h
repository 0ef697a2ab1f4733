#pragma once
// The application started on the headless platform, its data folder in a
// fresh temporary home.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "json/json.h"
#include "platform/headless/headless.h"
#include "shell/app.h"
#include "shell/assistant.h"
#include "shell/commands.h"
#include "shell/credentials.h"
#include "shell/overlay.h"
#include "shell/providers.h"
#include "shell/registry.h"
#include "shell/shell.h"
#include "shell/state.h"
#include "support/temp_dir.h"

namespace shell_test {

using platform::Answer;
using platform::headless::Headless;
using platform::headless::Op;
using namespace std::chrono_literals;

// The modules a test plugs in (`more`), with the first showing of the main
// window claimed by nobody, so that a test sees only the window work it asks
// for.
inline shell::Install quiet(shell::Install more = {}) {
  return [more = std::move(more)](shell::Registry& r) {
    r.task_shows_main();
    if (more) more(r);
  };
}

struct Harness {
  testing_support::TempDir home;
  std::shared_ptr<Headless> hl = std::make_shared<Headless>();
  std::map<std::string, std::string> env{{"XDG_DATA_HOME", home.path().string()}};
  shell::AppHandle app;

  explicit Harness(shell::Install install = quiet(), bool start_now = true)
      : install_(std::move(install)) {
    // The data folder as the program makes it, owner-only: one the tests
    // made open would be tightened, with its line, at the first use.
    std::filesystem::create_directory(data());
    std::filesystem::permissions(data(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    if (start_now) start();
  }

  void start() {
    app =
        shell::run(hl, install_, [vars = env](std::string_view name) -> std::optional<std::string> {
          auto it = vars.find(std::string(name));
          if (it == vars.end()) return std::nullopt;
          return it->second;
        });
  }

  std::filesystem::path data() const { return home.path() / "com.talvon.desktop"; }
  std::filesystem::path settings_path() const { return data() / "settings.json"; }

  shell::AppState& state() { return *app->settings(); }
  shell::Kick& kick() { return *app->kick(); }
  overlay::State& overlay() { return app->overlay(); }
  // The shell's handles, as a module's install gets them.
  shell::Handles handles() { return shell::Registry(*app).handles(); }

  // A page call from the main window; a call left unanswered fails the test.
  Answer call(std::string_view command, std::string_view args = "{}",
              std::string_view window = "main") {
    auto answer = hl->call(command, args, window, 10s);
    if (!answer) {
      ADD_FAILURE() << command << " was not answered";
      return {.ok = false, .json = "\"no answer\""};
    }
    return *answer;
  }

  // The answer's JSON, parsed.
  static json::Value parsed(const Answer& a) {
    auto v = json::parse(a.json);
    EXPECT_TRUE(v) << a.json;
    return v ? *v : json::Value();
  }

 private:
  shell::Install install_;
};

inline Answer error_text(std::string_view text) {
  return {.ok = false, .json = json::to_string(json::Value(text))};
}

// Credentials with fixed answers.
struct FakeCredentials : shell::Credentials {
  std::map<std::string, std::string> keys;
  bool linked = false;
  shell::AiStatus status(const std::optional<std::string>& provider) override {
    return {.ready = provider && keys.contains(*provider),
            .json = R"({"provider":null,"ready":false})"};
  }
  bool chatgpt_linked() override { return linked; }
  std::optional<std::string> key(std::string_view provider) override {
    auto it = keys.find(std::string(provider));
    if (it == keys.end()) return std::nullopt;
    return it->second;
  }
};

// Whether a stored wake-up is waiting on the signal (it is consumed).
inline bool woken(rt::WakeSignal& s) {
  return s.wait_for(0ms);
}

}  // namespace shell_test

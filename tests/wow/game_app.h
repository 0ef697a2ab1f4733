#pragma once
// The application on the headless platform with the game data commands, and
// a game client folder to point it at.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "shell/harness.h"
#include "support/temp_dir.h"
#include "wow/wow.h"

namespace wow_test {

namespace fs = std::filesystem;
using shell_test::Harness;

struct GameApp : Harness {
  // Not started: the test may set the environment first and call start().
  explicit GameApp(bool start_now = true) : GameApp(std::make_shared<Loads>(), start_now) {}

  // The load cache the module's install returned.
  const std::shared_ptr<wow::LoadCache>& loads() const { return *loads_; }

  void set_folder(std::optional<std::string> folder) {
    ASSERT_TRUE(state().change([&](auto& s) { s.wow_path = folder; }));
  }

 private:
  using Loads = std::shared_ptr<wow::LoadCache>;
  GameApp(std::shared_ptr<Loads> slot, bool start_now)
      : Harness(shell_test::quiet([slot](shell::Registry& r) { *slot = wow::install(r); }),
                start_now),
        loads_(std::move(slot)) {}

  std::shared_ptr<Loads> loads_;
};

// <client>/WTF/Account/<account>/SavedVariables/Talvon.lua holding `lua`.
inline void write_tracker(const fs::path& client, std::string_view account, std::string_view lua) {
  testing_support::write_file(
      client / "WTF" / "Account" / std::string(account) / "SavedVariables" / "Talvon.lua", lua);
}

}  // namespace wow_test

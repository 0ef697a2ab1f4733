#pragma once
// The sightings collector's place in the running application: its shared
// states, and the two small jobs that refresh the Sync.lua files between
// collector passes, after the addons or the user's choices changed.
#include <filesystem>
#include <memory>
#include <string_view>

#include "shell/registry.h"

namespace account {
class Account;
}
namespace kills {
struct KillCache;
}
namespace updates {
struct Context;
}
namespace wow {
struct LoadCache;
}

namespace sightings {

namespace fs = std::filesystem;

// The delivery state's folder inside the application data folder.
inline constexpr std::string_view ARCHIVE_FOLDER = "archive";

// The states of other modules the collector shares.
struct Shared {
  std::shared_ptr<account::Account> account;
  std::shared_ptr<wow::LoadCache> loads;
  // None: a program without self-update.
  std::shared_ptr<const updates::Context> updates;
};

// What the collector reads of the shell.
using Handles = shell::Holds<shell::hold::DataDir, shell::hold::Events, shell::hold::Kick,
                             shell::hold::Settings>;

// What the collector works with in the running application.
struct Context {
  Handles shell;
  Shared shared;
  std::shared_ptr<kills::KillCache> kills;
};

// The collector's context with a fresh kill cache, and the search addon's
// refresh that the shell runs when the sharing choice or the game folder
// changes.
std::shared_ptr<const Context> install(shell::Registry& registry, Shared shared);

// Rewrites both Sync.lua files of the stored game folder from the local
// delivery state and fresh kill counts, holding the sightings run lock for
// the whole of it. Called after every addon install and update, never with
// the install lock held. Every failure stays here.
void hand_over(const Context& ctx);

// The search pass without its lock (the caller holds the run lock): the
// search addon's file from the state in `archive`. A state file that cannot
// be read writes nothing and says nothing.
void write_search_file(const fs::path& archive, const fs::path& game, bool sharing);

}  // namespace sightings

// The roster's commands: the account's Battle.net characters as sheets for
// the page, and whether Battle.net should be linked again. Both answer only
// for a sign-in with a battletag and read nothing otherwise. And the roster
// task, which start-up runs.
#include <optional>
#include <string>

#include "account/account.h"
#include "forever/forever.h"
#include "forever/page.h"
#include "rt/rt.h"
#include "shell/commands.h"
#include "shell/registry.h"
#include "wow/wow.h"

namespace forever {

namespace {

using platform::Answer;
using shell::App;
using shell::Args;

fs::path roster_folder(const App& app) {
  return app.data_dir() / "archive" / "forever";
}

// The e-mail of a sign-in the roster serves: one with a battletag.
std::optional<std::string> roster_email(const account::Account& account) {
  if (!relay(account)) return std::nullopt;
  return account.status().email;
}

// Reads the kept list as it is, expired or not: the reminder is about its
// age.
bool relink_due_for(const fs::path& roster, const std::string& email, uint64_t now) {
  const auto list = read_account_characters(roster / ACCOUNT_CHARACTERS_FILE);
  return list && list->account == owner(email) && relink_due(*list, now);
}

Answer characters_command(App& app, const Args&) {
  const auto email = roster_email(app.state<account::Account>());
  if (!email) return shell::ok_json("[]");
  const fs::path roster = roster_folder(app);
  return shell::answer(rt::run_blocking([&]() -> Result<std::string> {
    return battlenet_json(roster, *email, wow::now());
  }));
}

Answer relink_due_command(App& app, const Args&) {
  const auto email = roster_email(app.state<account::Account>());
  const bool due = email && relink_due_for(roster_folder(app), *email, wow::now());
  return shell::ok_json(due ? "true" : "false");
}

}  // namespace

void install(shell::Registry& registry, Options options) {
  registry.commands({
      {"battlenet_characters", characters_command},
      {"battlenet_relink_due", relink_due_command},
  });
  if (options.task) {
    registry.task("forever", [options = std::move(options)](shell::AppHandle app) {
      keep_forever_data(*app, options);
    });
  }
}

}  // namespace forever

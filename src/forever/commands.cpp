// The roster's commands: the account's Battle.net characters as sheets for
// the page, and whether Battle.net should be linked again. Both answer only
// for a sign-in with a battletag and read nothing otherwise. And the roster
// task, which start-up runs.
#include <optional>
#include <string>

#include "account/account.h"
#include "forever/forever.h"
#include "forever/page.h"
#include "forever/prune.h"
#include "rt/rt.h"
#include "shell/commands.h"
#include "shell/registry.h"
#include "wow/wow.h"

namespace forever {

namespace {

using platform::Answer;
using shell::Args;

fs::path roster_folder(const Context& ctx) {
  return ctx.shell.data_dir / "archive" / "forever";
}

// The e-mail of a sign-in the roster serves: one with a battletag.
std::optional<std::string> roster_email(const account::Account& account) {
  if (!relay(account)) return std::nullopt;
  return account.status().email;
}

// Reads the kept list as it is, expired or not: the reminder is about its
// age.
bool relink_due_for(const fs::path& roster, const std::string& email, uint64_t now) {
  const auto held = files::Held::open(data_of_roster(roster), roster);
  const auto list = held ? read_account_characters(*held) : std::nullopt;
  return list && list->account == owner(email) && relink_due(*list, now);
}

Answer characters_command(const Context& ctx, const Args&) {
  const auto email = roster_email(*ctx.account);
  if (!email) return shell::ok_json("[]");
  const fs::path roster = roster_folder(ctx);
  return shell::answer(rt::run_blocking(
      [&]() -> Result<std::string> { return battlenet_json(roster, *email, wow::now()); },
      shell::COMMAND_CRASHED));
}

Answer relink_due_command(const Context& ctx, const Args&) {
  const auto email = roster_email(*ctx.account);
  const bool due = email && relink_due_for(roster_folder(ctx), *email, wow::now());
  return shell::ok_json(due ? "true" : "false");
}

}  // namespace

void install(shell::Registry& registry, std::shared_ptr<account::Account> account,
             std::shared_ptr<wow::LoadCache> cache, Options options) {
  const auto ctx = std::make_shared<const Context>(
      Context{registry.handles(), std::move(account), std::move(cache)});
  registry.commands({
      {"battlenet_characters", shell::with(ctx, characters_command)},
      {"battlenet_relink_due", shell::with(ctx, relink_due_command)},
  });
  if (options.task) {
    registry.task("forever",
                  [ctx, options = std::move(options)] { keep_forever_data(*ctx, options); });
  }
}

}  // namespace forever

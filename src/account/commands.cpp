// The account commands and the account's place in the shell: its state,
// built at start with the service address and a client of its own.
#include "shell/commands.h"
#include "account/account.h"
#include "config/config.h"
#include "platform/desktop.h"
#include "shell/platform_errors.h"
#include "shell/registry.h"
#include "shell/state.h"

namespace account {

namespace {

using platform::Answer;
using shell::Args;

// What the commands read of the shell.
using Handles = shell::Holds<shell::hold::Desktop, shell::hold::Events, shell::hold::Kick,
                             shell::hold::ShowMain>;

// What the commands work with.
struct Context {
  Handles shell;
  std::shared_ptr<Account> account;
};

Browser desktop_browser(const Context& ctx) {
  return [desktop = ctx.shell.desktop](const std::string& url) {
    return shell::checked(desktop->open_url(url));
  };
}

Answer status_command(const Context& ctx, const Args&) {
  return shell::ok_json(to_json(ctx.account->status()));
}

Answer cancel_sign_in_command(const Context& ctx, const Args&) {
  ctx.account->waiting().cancel();
  return shell::ok_null();
}

Answer sign_in_command(const Context& ctx, const Args& args) {
  const bool battlenet = TRY_ANSWER(args.boolean("battlenet"));
  auto& account = *ctx.account;
  const SignInEnd end = TRY_ANSWER(account.sign_in(battlenet, desktop_browser(ctx)));
  // Only a finished sign-in with a battletag has work for the workers and
  // brings the main window forward; a cancelled one just reports.
  if (end == SignInEnd::Finished && account.status().battletag) {
    ctx.shell.kick->signed_in();
    ctx.shell.show_main();
  }
  return shell::ok_json(to_json(announce_account(ctx.shell.events, account)));
}

Answer sign_out_command(const Context& ctx, const Args&) {
  auto& account = *ctx.account;
  account.sign_out();
  return shell::ok_json(to_json(announce_account(ctx.shell.events, account)));
}

}  // namespace

std::shared_ptr<Account> install(shell::Registry& registry, Options options) {
  std::string site = net::service_address(registry.env()("QUILLORY_SITE_URL"), config::SITE_URL);
  auto client = options.client ? options.client : net::app_client();
  auto account = std::make_shared<Account>(registry.data_dir() / "account.json", std::move(site),
                                           std::move(client), options.limits);
  const auto ctx = std::make_shared<const Context>(Context{registry.handles(), account});
  registry.commands({
      {"account_status", shell::with(ctx, status_command)},
      {"account_cancel_sign_in", shell::with(ctx, cancel_sign_in_command)},
      {"account_sign_in", shell::with(ctx, sign_in_command)},
      {"account_sign_out", shell::with(ctx, sign_out_command)},
  });
  return account;
}

}  // namespace account

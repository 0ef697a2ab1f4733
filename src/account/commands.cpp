// The account commands and the account's place in the shell: its state,
// built at start with the service address and a client of its own.
#include "shell/commands.h"
#include "account/account.h"
#include "config/config.h"
#include "platform/desktop.h"
#include "shell/app.h"
#include "shell/overlay.h"
#include "shell/platform_errors.h"
#include "shell/state.h"

namespace account {

namespace {

using platform::Answer;
using shell::App;
using shell::Args;

Browser desktop_browser(App& app) {
  return [&app](const std::string& url) { return shell::checked(app.desktop().open_url(url)); };
}

Answer status_command(App& app, const Args&) {
  return shell::ok_json(to_json(app.state<Account>().status()));
}

Answer cancel_sign_in_command(App& app, const Args&) {
  app.state<Account>().waiting().cancel();
  return shell::ok_null();
}

Answer sign_in_command(App& app, const Args& args) {
  const bool battlenet = TRY_ANSWER(args.boolean("battlenet"));
  auto& account = app.state<Account>();
  const SignInEnd end = TRY_ANSWER(account.sign_in(battlenet, desktop_browser(app)));
  // Only a finished sign-in with a battletag has work for the workers and
  // brings the main window forward; a cancelled one just reports.
  if (end == SignInEnd::Finished && account.status().battletag) {
    app.state<shell::Kick>().signed_in();
    overlay::show_main(app);
  }
  return shell::ok_json(to_json(announce_account(app, account)));
}

Answer sign_out_command(App& app, const Args&) {
  auto& account = app.state<Account>();
  account.sign_out();
  return shell::ok_json(to_json(announce_account(app, account)));
}

}  // namespace

void install(shell::Registry& registry, Options options) {
  registry.on_start(shell::Startup::Stage::States, [options](App& app) {
    std::string site = net::service_address(app.env()("QUILLORY_SITE_URL"), config::SITE_URL);
    auto client = options.client ? options.client : net::app_client();
    app.manage(std::make_shared<Account>(app.data_dir() / "account.json", std::move(site),
                                         std::move(client), options.limits));
  });
  registry.commands({
      {"account_status", status_command},
      {"account_cancel_sign_in", cancel_sign_in_command},
      {"account_sign_in", sign_in_command},
      {"account_sign_out", sign_out_command},
  });
}

}  // namespace account

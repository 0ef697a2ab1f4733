// The credentials' place in the shell: the state, built before the settings
// load (their old `aiMode` choice asks it), the shell's credentials seam,
// and the AI credential commands.
#include "shell/commands.h"
#include "auth/auth.h"
#include "platform/desktop.h"
#include "settings/settings.h"
#include "shell/assistant.h"
#include "shell/credentials.h"
#include "shell/events.h"
#include "shell/platform_errors.h"
#include "shell/providers.h"
#include "shell/registry.h"
#include "shell/state.h"

namespace auth {

namespace {

using platform::Answer;
using shell::Args;

// What the shell asks of the credentials, answered by the state. A seam of
// its own: the shell's status is the JSON the pages get, the state's the
// record.
class Seam final : public shell::Credentials {
 public:
  explicit Seam(std::shared_ptr<Auth> auth) : auth_(std::move(auth)) {}
  shell::AiStatus status(const std::optional<std::string>& provider) override {
    const AiStatus s = auth_->status(provider);
    return {.ready = s.ready, .json = to_json(s)};
  }
  bool chatgpt_linked() override { return auth_->chatgpt().connected; }
  std::optional<std::string> key(std::string_view provider) override {
    return auth_->key(provider);
  }

 private:
  std::shared_ptr<Auth> auth_;
};

// What the commands read of the shell.
using Handles = shell::Holds<shell::hold::AssistantOn, shell::hold::Desktop, shell::hold::Events,
                             shell::hold::Settings, shell::hold::ShowMain>;

// What the commands work with.
struct Context {
  Handles shell;
  std::shared_ptr<Auth> auth;
};

Browser desktop_browser(const shell::Holds<shell::hold::Desktop>& shell) {
  return [desktop = shell.desktop](const std::string& url) {
    return shell::checked(desktop->open_url(url));
  };
}

// Sends the status for no particular provider to every page as
// account-changed and returns it (its JSON).
std::string announce(const shell::Holds<shell::hold::Events>& shell, Auth& auth) {
  std::string status = to_json(auth.status(std::nullopt));
  shell.events.emit(shell::events::ACCOUNT_CHANGED, status);
  return status;
}

Answer ai_status_command(const Context& ctx, const Args&) {
  return shell::ok_json(to_json(ctx.auth->status(std::nullopt)));
}

Answer remove_ai_key_command(const Context& ctx, const Args& args) {
  const auto provider = TRY_ANSWER(args.text("provider"));
  const auto id = TRY_ANSWER(shell::provider_arg(provider));
  ctx.auth->remove_key(id);
  auto& state = *ctx.shell.settings;
  if (state.provider() == id) {
    // The key stays removed when the save fails.
    TRY_ANSWER(state.change([](settings::Settings& s) { s.ai_provider.reset(); }));
  }
  return shell::ok_json(announce(ctx.shell, *ctx.auth));
}

Answer cancel_sign_in_command(const Context& ctx, const Args&) {
  ctx.auth->waiting().cancel();
  return shell::ok_null();
}

Answer sign_in_command(const Context& ctx, const Args& args) {
  const bool new_account = TRY_ANSWER(args.boolean("newAccount"));
  TRY_ANSWER(shell::ai_on(ctx.shell.assistant_on));
  return shell::answer(chatgpt_sign_in(ctx.shell, *ctx.auth, new_account));
}

Answer sign_out_command(const Context& ctx, const Args&) {
  TRY_ANSWER(shell::ai_on(ctx.shell.assistant_on));
  return shell::answer(chatgpt_sign_out(ctx.shell, *ctx.auth),
                       [](bool gone) { return std::string(gone ? "true" : "false"); });
}

}  // namespace

Result<std::string> chatgpt_sign_in(const SigningIn& shell, Auth& auth, bool new_account) {
  TRY(auth.sign_in(new_account, desktop_browser(shell)));
  TRY(shell.settings->change([](settings::Settings& s) { s.ai_provider = "chatgpt"; }));
  std::string status = announce(shell, auth);
  shell.show_main();
  return status;
}

Result<bool> chatgpt_sign_out(const SigningOut& shell, Auth& auth) {
  const bool gone = auth.sign_out();
  auto& state = *shell.settings;
  if (state.provider() == "chatgpt") {
    TRY(state.change([](settings::Settings& s) {
      if (s.ai_provider == "chatgpt") s.ai_provider.reset();
    }));
  }
  announce(shell, auth);
  return gone;
}

std::shared_ptr<Auth> install(shell::Registry& registry, Options options) {
  auto client = options.client ? options.client : net::app_client();
  auto auth = std::make_shared<Auth>(registry.data_dir(), site::url(registry.env()), client,
                                     options.limits);
  registry.credentials(std::make_shared<Seam>(auth));
  // Before the settings load: their old `aiMode` choice asks for the key.
  registry.on_start(shell::Startup::Stage::BeforeSettings, [auth] { migrate_legacy_key(*auth); });
  const auto ctx = std::make_shared<const Context>(Context{registry.handles(), auth});
  registry.commands({
      {"ai_status", shell::with(ctx, ai_status_command)},
      {"remove_ai_key", shell::with(ctx, remove_ai_key_command)},
      {"chatgpt_cancel_sign_in", shell::with(ctx, cancel_sign_in_command)},
      {"chatgpt_sign_in", shell::with(ctx, sign_in_command)},
      {"chatgpt_sign_out", shell::with(ctx, sign_out_command)},
  });
  return auth;
}

}  // namespace auth

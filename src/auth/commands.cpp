// The credentials' place in the shell: the state, built before the settings
// load (their old `aiMode` choice asks it), the shell's credentials seam,
// and the AI credential commands.
#include "shell/commands.h"
#include "auth/auth.h"
#include "platform/desktop.h"
#include "settings/settings.h"
#include "shell/app.h"
#include "shell/assistant.h"
#include "shell/credentials.h"
#include "shell/overlay.h"
#include "shell/platform_errors.h"
#include "shell/providers.h"
#include "shell/state.h"

namespace auth {

namespace {

using platform::Answer;
using shell::App;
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

Browser desktop_browser(App& app) {
  return [&app](const std::string& url) { return shell::checked(app.desktop().open_url(url)); };
}

std::string announce(App& app) {
  return shell::announce(app, app.state<shell::Credentials>()).json;
}

Answer ai_status_command(App& app, const Args&) {
  return shell::ok_json(to_json(app.state<Auth>().status(std::nullopt)));
}

Answer remove_ai_key_command(App& app, const Args& args) {
  const auto provider = TRY_ANSWER(args.text("provider"));
  const auto id = TRY_ANSWER(shell::provider_arg(provider));
  app.state<Auth>().remove_key(id);
  auto& state = app.state<shell::AppState>();
  if (state.provider() == id) {
    // The key stays removed when the save fails.
    TRY_ANSWER(state.change([](settings::Settings& s) { s.ai_provider.reset(); }));
  }
  return shell::ok_json(announce(app));
}

Answer cancel_sign_in_command(App& app, const Args&) {
  app.state<Auth>().waiting().cancel();
  return shell::ok_null();
}

Answer sign_in_command(App& app, const Args& args) {
  const bool new_account = TRY_ANSWER(args.boolean("newAccount"));
  TRY_ANSWER(shell::ai_on(app));
  return shell::answer(chatgpt_sign_in(app, new_account));
}

Answer sign_out_command(App& app, const Args&) {
  TRY_ANSWER(shell::ai_on(app));
  return shell::answer(chatgpt_sign_out(app),
                       [](bool gone) { return std::string(gone ? "true" : "false"); });
}

}  // namespace

Result<std::string> chatgpt_sign_in(App& app, bool new_account) {
  TRY(app.state<Auth>().sign_in(new_account, desktop_browser(app)));
  TRY(app.state<shell::AppState>().change(
      [](settings::Settings& s) { s.ai_provider = "chatgpt"; }));
  std::string status = announce(app);
  overlay::show_main(app);
  return status;
}

Result<bool> chatgpt_sign_out(App& app) {
  const bool gone = app.state<Auth>().sign_out();
  auto& state = app.state<shell::AppState>();
  if (state.provider() == "chatgpt") {
    TRY(state.change([](settings::Settings& s) {
      if (s.ai_provider == "chatgpt") s.ai_provider.reset();
    }));
  }
  announce(app);
  return gone;
}

void install(shell::Registry& registry, Options options) {
  registry.on_start(shell::Startup::Stage::BeforeSettings, [options](App& app) {
    auto client = options.client ? options.client : net::app_client();
    auto auth =
        std::make_shared<Auth>(app.data_dir(), site::url(app.env()), client, options.limits);
    app.manage(auth);
    app.manage<shell::Credentials>(std::make_shared<Seam>(auth));
    migrate_legacy_key(*auth);
  });
  registry.commands({
      {"ai_status", ai_status_command},
      {"remove_ai_key", remove_ai_key_command},
      {"chatgpt_cancel_sign_in", cancel_sign_in_command},
      {"chatgpt_sign_in", sign_in_command},
      {"chatgpt_sign_out", sign_out_command},
  });
}

}  // namespace auth

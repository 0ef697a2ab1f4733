// The assistant's commands and its place in the shell. The three that
// reach a provider stop at the application's switch first; ai_cancel is
// never switched.
#include "shell/commands.h"
#include "ai/ai.h"
#include "ai/errors.h"
#include "ai/models.h"
#include "ai/provider.h"
#include "ai/requests.h"
#include "ai/stream.h"
#include "auth/auth.h"
#include "shell/app.h"
#include "shell/assistant.h"
#include "shell/credentials.h"
#include "shell/state.h"
#include "text/text.h"

namespace ai {

namespace {

using platform::Answer;
using shell::App;
using shell::Args;

constexpr std::string_view kNoProvider = "Choose an AI in Quillory to start asking.";

Answer reject(const AiError& e) {
  return shell::fail_json(shell::to_json(e));
}

Context context_of(App& app, const Options& options) {
  const auto& auth = app.state<auth::Auth>();
  return {.endpoints = options.endpoints,
          .chatgpt = auth.site(),
          .client = auth.client(),
          .limits = options.limits};
}

// The provider a request is for: the one given, else the one the user
// chose. Nothing is sent without one.
Outcome<Provider> provider_of(App& app, const std::optional<std::string>& given) {
  const auto chosen = given ? given : app.state<shell::AppState>().provider();
  if (!chosen) return fail(kind::SIGNIN, std::string(kNoProvider));
  auto p = provider_arg(*chosen);
  if (!p) return fail(kind::INVALID, std::move(p.error()));
  return *p;
}

Answer ai_stream_command(App& app, const Args& args, const Options& options) {
  const std::string request_id = TRY_ANSWER(args.text("requestId"));
  const json::Value body = TRY_ANSWER(args.any("body"));
  const auto channel = TRY_ANSWER(args.channel("onEvent"));
  if (!app.assistant_on()) return reject(shell::ai_off_error());

  const auto p = provider_of(app, std::nullopt);
  if (!p) return reject(p.error());
  auto& auth = app.state<auth::Auth>();
  const auto streamed =
      stream(auth, app.state<Requests>(), *p, request_id, body, *channel, context_of(app, options));
  if (streamed) return shell::ok_null();
  if (streamed.error().kind == kind::SIGNIN) {
    if (*p == Provider::Chatgpt) auth.refresh_chatgpt();
    shell::announce(app, app.state<shell::Credentials>());
  }
  return reject(streamed.error());
}

Answer ai_models_command(App& app, const Args& args, const Options& options) {
  const auto given = TRY_ANSWER(args.optional_text("provider"));
  if (!app.assistant_on()) return reject(shell::ai_off_error());

  const auto p = provider_of(app, given);
  if (!p) return reject(p.error());
  const auto list = models(app.state<auth::Auth>(), *p, context_of(app, options));
  if (!list) return reject(list.error());
  return shell::ok_json(to_json(*list));
}

Result<std::string> save_key(App& app, const std::string& provider, const std::string& typed,
                             const Options& options) {
  const Provider p = TRY(provider_arg(provider));
  const std::string key(text::trim(typed));
  TRY(check_key(p, key, context_of(app, options)));
  TRY(app.state<auth::Auth>().update_keys([&](auth::KeyMap& keys) {
    keys[std::string(id(p))] = key;
    return true;
  }));
  // The key stays stored when the choice cannot be saved.
  TRY(app.state<shell::AppState>().change(
      [&](settings::Settings& s) { s.ai_provider = std::string(id(p)); }));
  return shell::announce(app, app.state<shell::Credentials>()).json;
}

Answer save_ai_key_command(App& app, const Args& args, const Options& options) {
  const std::string provider = TRY_ANSWER(args.text("provider"));
  const std::string key = TRY_ANSWER(args.text("key"));
  TRY_ANSWER(shell::ai_on(app));
  return shell::answer(save_key(app, provider, key, options));
}

Answer ai_cancel_command(App& app, const Args& args) {
  const std::string request_id = TRY_ANSWER(args.text("requestId"));
  app.state<Requests>().wake(request_id);
  return shell::ok_null();
}

}  // namespace

void install(shell::Registry& registry, Options options) {
  registry.on_start(shell::Startup::Stage::States, [limits = options.limits](App& app) {
    app.manage(std::make_shared<Requests>(limits));
  });
  auto with = [options](auto body) {
    return [options, body](App& app, const Args& args) { return body(app, args, options); };
  };
  registry.commands({
      {"ai_stream", with(ai_stream_command)},
      {"ai_models", with(ai_models_command)},
      {"save_ai_key", with(save_ai_key_command)},
      {"ai_cancel", ai_cancel_command},
  });
}

}  // namespace ai

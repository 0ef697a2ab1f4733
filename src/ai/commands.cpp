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
#include "shell/assistant.h"
#include "shell/events.h"
#include "shell/registry.h"
#include "shell/state.h"
#include "text/text.h"

namespace ai {

namespace {

using platform::Answer;
using shell::Args;

constexpr std::string_view kNoProvider = "Choose an AI in Quillory to start asking.";

Answer reject(const AiError& e) {
  return shell::fail_json(shell::to_json(e));
}

// What the commands read of the shell.
using Handles = shell::Holds<shell::hold::AssistantOn, shell::hold::Events, shell::hold::Settings>;

// What the commands work with.
struct Commands {
  Handles shell;
  std::shared_ptr<auth::Auth> auth;
  std::shared_ptr<Requests> requests;
  Options options;
};

Context context_of(const Commands& ctx) {
  const auto& auth = *ctx.auth;
  return {.endpoints = ctx.options.endpoints,
          .chatgpt = auth.site(),
          .client = auth.client(),
          .limits = ctx.options.limits};
}

// Sends the status for no particular provider to every page as
// account-changed and returns it (its JSON).
std::string announce(const Commands& ctx) {
  std::string status = auth::to_json(ctx.auth->status(std::nullopt));
  ctx.shell.events.emit(shell::events::ACCOUNT_CHANGED, status);
  return status;
}

// The provider a request is for: the one given, else the one the user
// chose. Nothing is sent without one.
Outcome<Provider> provider_of(const Commands& ctx, const std::optional<std::string>& given) {
  const auto chosen = given ? given : ctx.shell.settings->provider();
  if (!chosen) return fail(kind::SIGNIN, std::string(kNoProvider));
  auto p = provider_arg(*chosen);
  if (!p) return fail(kind::INVALID, std::move(p.error()));
  return *p;
}

Answer ai_stream_command(const Commands& ctx, const Args& args) {
  const std::string request_id = TRY_ANSWER(args.text("requestId"));
  const json::Value body = TRY_ANSWER(args.any("body"));
  const auto channel = TRY_ANSWER(args.channel("onEvent"));
  if (!ctx.shell.assistant_on) return reject(shell::ai_off_error());

  const auto p = provider_of(ctx, std::nullopt);
  if (!p) return reject(p.error());
  auto& auth = *ctx.auth;
  const auto streamed =
      stream(auth, *ctx.requests, *p, request_id, body, *channel, context_of(ctx));
  if (streamed) return shell::ok_null();
  if (streamed.error().kind == kind::SIGNIN) {
    if (*p == Provider::Chatgpt) auth.refresh_chatgpt();
    announce(ctx);
  }
  return reject(streamed.error());
}

Answer ai_models_command(const Commands& ctx, const Args& args) {
  const auto given = TRY_ANSWER(args.optional_text("provider"));
  if (!ctx.shell.assistant_on) return reject(shell::ai_off_error());

  const auto p = provider_of(ctx, given);
  if (!p) return reject(p.error());
  const auto list = models(*ctx.auth, *p, context_of(ctx));
  if (!list) return reject(list.error());
  return shell::ok_json(to_json(*list));
}

Result<std::string> save_key(const Commands& ctx, const std::string& provider,
                             const std::string& typed) {
  const Provider p = TRY(provider_arg(provider));
  const std::string key(text::trim(typed));
  TRY(check_key(p, key, context_of(ctx)));
  TRY(ctx.auth->update_keys([&](auth::KeyMap& keys) {
    keys[std::string(id(p))] = key;
    return true;
  }));
  // The key stays stored when the choice cannot be saved.
  TRY(ctx.shell.settings->change(
      [&](settings::Settings& s) { s.ai_provider = std::string(id(p)); }));
  return announce(ctx);
}

Answer save_ai_key_command(const Commands& ctx, const Args& args) {
  const std::string provider = TRY_ANSWER(args.text("provider"));
  const std::string key = TRY_ANSWER(args.text("key"));
  TRY_ANSWER(shell::ai_on(ctx.shell.assistant_on));
  return shell::answer(save_key(ctx, provider, key));
}

Answer ai_cancel_command(const Commands& ctx, const Args& args) {
  const std::string request_id = TRY_ANSWER(args.text("requestId"));
  ctx.requests->wake(request_id);
  return shell::ok_null();
}

}  // namespace

std::shared_ptr<Requests> install(shell::Registry& registry, std::shared_ptr<auth::Auth> auth,
                                  Options options) {
  auto requests = std::make_shared<Requests>(options.limits);
  const auto ctx = std::make_shared<const Commands>(
      Commands{registry.handles(), std::move(auth), requests, std::move(options)});
  registry.commands({
      {"ai_stream", shell::with(ctx, ai_stream_command)},
      {"ai_models", shell::with(ctx, ai_models_command)},
      {"save_ai_key", shell::with(ctx, save_ai_key_command)},
      {"ai_cancel", shell::with(ctx, ai_cancel_command)},
  });
  return requests;
}

}  // namespace ai

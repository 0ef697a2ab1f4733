#include "shell/assistant.h"

#include <array>

#include "json/json.h"
#include "shell/app.h"
#include "shell/bodies.h"
#include "shell/commands.h"
#include "shell/events.h"

namespace shell {

namespace {

struct Provider {
  std::string_view id;
  std::string_view name;
};

constexpr std::array<Provider, 5> kProviders{{
    {"chatgpt", "ChatGPT"},
    {"openai", "OpenAI"},
    {"anthropic", "Claude"},
    {"gemini", "Gemini"},
    {"openrouter", "OpenRouter"},
}};

json::Value optional_value(const std::optional<std::string>& s) {
  return s ? json::Value(*s) : json::Value();
}

}  // namespace

Result<void> ai_on() {
  if constexpr (ASSISTANT_ON) return {};
  return Err(std::string(ASSISTANT_OFF));
}

std::string to_json(const AiError& e) {
  json::Writer w;
  w.begin_object();
  w.key("kind").value(json::Value(e.kind));
  w.key("status").value(e.status ? json::Value(*e.status) : json::Value());
  w.key("code").value(optional_value(e.code));
  w.key("param").value(optional_value(e.param));
  w.key("message").value(json::Value(e.message));
  w.key("requestId").value(optional_value(e.request_id));
  w.end_object();
  return w.take();
}

AiError ai_off_error() {
  return {.kind = "unavailable",
          .status = std::nullopt,
          .code = std::nullopt,
          .param = std::nullopt,
          .message = std::string(ASSISTANT_OFF),
          .request_id = std::nullopt};
}

Result<std::string> provider_arg(std::string_view id) {
  for (const auto& p : kProviders) {
    if (p.id == id) return std::string(p.id);
  }
  return Err("Quillory doesn't know that AI.");
}

std::string_view provider_name(std::string_view id) {
  for (const auto& p : kProviders) {
    if (p.id == id) return p.name;
  }
  return id;
}

std::shared_ptr<rt::WakeSignal> AiRequests::add(const std::string& request_id) {
  auto signal = std::make_shared<rt::WakeSignal>();
  std::lock_guard lock(mu_);
  running_[request_id] = signal;
  return signal;
}

void AiRequests::remove(const std::string& request_id) {
  std::lock_guard lock(mu_);
  running_.erase(request_id);
}

bool AiRequests::cancel(const std::string& request_id) {
  std::shared_ptr<rt::WakeSignal> signal;
  {
    std::lock_guard lock(mu_);
    auto it = running_.find(request_id);
    if (it == running_.end()) return false;
    signal = it->second;
  }
  signal->signal();
  return true;
}

AiStatus announce(App& app, Credentials& credentials) {
  AiStatus status = credentials.status(std::nullopt);
  emit(app, events::ACCOUNT_CHANGED, status.json);
  return status;
}

// ---- commands ----

namespace {

platform::Answer ai_cancel_command(App& app, const Args& args) {
  const std::string id = TRY_ANSWER(args.text("requestId"));
  app.state<AiRequests>().cancel(id);
  return ok_null();
}

// The assistant's backend is not part of this build: its commands read
// their arguments and stop at the switch. The static_asserts mark where the
// backend's bodies go once the switch can be turned on.
platform::Answer ai_stream_command(App&, const Args& args) {
  TRY_ANSWER(args.text("requestId"));
  TRY_ANSWER(args.any("body"));
  TRY_ANSWER(args.channel("onEvent"));
  static_assert(!ASSISTANT_ON, "the answer stream body belongs here");
  return fail_json(to_json(ai_off_error()));
}

platform::Answer ai_models_command(App&, const Args& args) {
  TRY_ANSWER(args.optional_text("provider"));
  static_assert(!ASSISTANT_ON, "the model list body belongs here");
  return fail_json(to_json(ai_off_error()));
}

platform::Answer save_ai_key_command(App&, const Args& args) {
  TRY_ANSWER(args.text("provider"));
  TRY_ANSWER(args.text("key"));
  TRY_ANSWER(ai_on());
  static_assert(!ASSISTANT_ON, "the key store body belongs here");
  return fail(ASSISTANT_OFF);
}

}  // namespace

void register_assistant_commands(CommandTable& table) {
  table.add({
      {"ai_cancel", ai_cancel_command},
      {"ai_stream", ai_stream_command},
      {"ai_models", ai_models_command},
      {"save_ai_key", save_ai_key_command},
  });
}

}  // namespace shell

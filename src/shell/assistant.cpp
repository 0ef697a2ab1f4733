#include "shell/assistant.h"

#include "json/fields.h"
#include "json/json.h"
#include "shell/ai_requests.h"
#include "shell/app.h"
#include "shell/bodies.h"
#include "shell/commands.h"

namespace shell {

Result<void> ai_on() {
  if constexpr (ASSISTANT_ON) return {};
  return Err(std::string(ASSISTANT_OFF));
}

std::string to_json(const AiError& e) {
  json::Writer w;
  w.begin_object();
  w.key("kind").value(json::Value(e.kind));
  w.key("status").value(e.status ? json::Value(*e.status) : json::Value());
  w.key("code").value(json::text_or_null(e.code));
  w.key("param").value(json::text_or_null(e.param));
  w.key("message").value(json::Value(e.message));
  w.key("requestId").value(json::text_or_null(e.request_id));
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

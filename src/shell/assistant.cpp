/*
 * Decides whether a switched command may go on and writes the assistant's structured error as
 * JSON, where a missing optional member becomes null instead of being left out.
 */
#include "shell/assistant.h"

#include "json/fields.h"
#include "json/json.h"
#include "shell/app.h"

namespace shell {

Result<void> ai_on() {
  if constexpr (ASSISTANT_ON) return {};
  return Err(std::string(ASSISTANT_OFF));
}

Result<void> ai_on(bool on) {
  if (on) return {};
  // The build's constant has the last word: were ASSISTANT_ON true, even an application switch of
  // false would succeed.
  return ai_on();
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

}  // namespace shell

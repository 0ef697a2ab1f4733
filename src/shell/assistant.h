#pragma once
// The assistant switch and what the shell keeps for the assistant: the
// registry of running answer streams, the structured assistant error, the
// provider check, and the credentials seam through which the shell asks for
// the AI status. In this build the switch is off: every switched command
// stops at it.
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "rt/rt.h"

namespace shell {

class App;

inline constexpr bool ASSISTANT_ON = false;
inline constexpr std::string_view ASSISTANT_OFF = "Quillory can't do that yet.";

// Success, or the switch's refusal.
Result<void> ai_on();

// The assistant's structured error; every member is always written.
struct AiError {
  std::string kind;
  std::optional<int64_t> status;
  std::optional<std::string> code;
  std::optional<std::string> param;
  std::string message;
  std::optional<std::string> request_id;
};
// {"kind","status","code","param","message","requestId"} in that order.
std::string to_json(const AiError& e);
// The switched-off assistant's error, built afresh on each call.
AiError ai_off_error();

// The five providers, by exact id; anything else is "Quillory doesn't know
// that AI.".
Result<std::string> provider_arg(std::string_view id);
// The provider's display name ("Claude" for "anthropic").
std::string_view provider_name(std::string_view id);

// Running answer streams: request id -> that request's cancel signal.
class AiRequests {
 public:
  std::shared_ptr<rt::WakeSignal> add(const std::string& request_id);
  void remove(const std::string& request_id);
  // Wakes the cancel signal of a running request; false when none runs.
  bool cancel(const std::string& request_id);

 private:
  std::mutex mu_;
  std::map<std::string, std::shared_ptr<rt::WakeSignal>> running_;
};

// The AI status record the pages show, as JSON, and whether the asked
// provider is ready to use.
struct AiStatus {
  bool ready = false;
  std::string json;
};

// What the shell needs of the AI credentials state, which the sign-in
// subsystem provides and registers at start-up.
class Credentials {
 public:
  virtual ~Credentials() = default;
  virtual AiStatus status(const std::optional<std::string>& provider) = 0;
  virtual bool chatgpt_linked() = 0;
  // The stored key of a provider.
  virtual std::optional<std::string> key(std::string_view provider) = 0;
};

// Computes the status for no particular provider, sends it to every page as
// account-changed and returns it.
AiStatus announce(App& app, Credentials& credentials);

}  // namespace shell

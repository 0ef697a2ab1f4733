#pragma once
// What the shell needs of the AI credentials, which the sign-in module
// provides and registers at start-up: the status the pages show, whether a
// ChatGPT link is stored, and the stored provider keys.
#include <optional>
#include <string>
#include <string_view>

namespace shell {

class Events;

// The AI status record the pages show, as JSON, and whether the asked
// provider is ready to use.
struct AiStatus {
  bool ready = false;
  std::string json;
};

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
AiStatus announce(const Events& events, Credentials& credentials);

}  // namespace shell

#pragma once
// The five providers the assistant talks to, their addresses and how each
// carries its credential.
#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "ai/ai.h"
#include "common/result.h"
#include "net/net.h"

namespace ai {

enum class Provider { Chatgpt, Openai, Anthropic, Gemini, Openrouter };

inline constexpr std::array<Provider, 5> PROVIDERS = {Provider::Chatgpt, Provider::Openai,
                                                      Provider::Anthropic, Provider::Gemini,
                                                      Provider::Openrouter};

// "chatgpt", "openai", "anthropic", "gemini", "openrouter".
std::string_view id(Provider p);
// "ChatGPT", "OpenAI", "Claude", "Gemini", "OpenRouter".
std::string_view name(Provider p);
// Exactly one of the five ids, else "Quillory doesn't know that AI.".
Result<Provider> provider_arg(std::string_view id);
// What every key of the provider starts with ("sk-ant-"); empty: no rule.
std::string_view key_prefix(Provider p);

// Where the calls of one application go, and what they may take.
struct Context {
  Endpoints endpoints;
  // The code-name service's address, ChatGPT's base.
  std::string chatgpt;
  std::shared_ptr<net::Client> client;
  Limits limits;

  std::string base(Provider p) const;
  // The model list.
  std::string models_url(Provider p) const;
};

// Whether a text can go into a header as it is: tab and the visible ASCII
// characters with the space. libcurl sends whatever it is given, so a line
// end in a stored key would end the header there and start another.
bool header_safe(std::string_view value);

// The provider's credential headers.
void with_auth(net::Request& request, Provider p, std::string_view credential);

}  // namespace ai

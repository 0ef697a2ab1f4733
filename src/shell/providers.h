#pragma once
// The AI providers the assistant can use, by their exact ids: the one table
// of their ids and display names, which the assistant's own tables follow.
#include <array>
#include <string>
#include <string_view>

#include "common/result.h"

namespace shell {

struct ProviderName {
  std::string_view id;
  std::string_view name;
};

inline constexpr std::array<ProviderName, 5> PROVIDERS{{
    {"chatgpt", "ChatGPT"},
    {"openai", "OpenAI"},
    {"anthropic", "Claude"},
    {"gemini", "Gemini"},
    {"openrouter", "OpenRouter"},
}};

inline constexpr std::string_view UNKNOWN_PROVIDER = "Quillory doesn't know that AI.";

// The provider id itself; anything but the five ids is UNKNOWN_PROVIDER.
Result<std::string> provider_arg(std::string_view id);
// The provider's display name ("Claude" for "anthropic").
std::string_view provider_name(std::string_view id);

}  // namespace shell

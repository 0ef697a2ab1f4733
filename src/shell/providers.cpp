#include "shell/providers.h"

#include <array>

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

}  // namespace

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

}  // namespace shell

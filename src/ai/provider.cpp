#include "ai/provider.h"

#include "shell/providers.h"

namespace ai {

namespace {

struct Row {
  std::string_view id;
  std::string_view name;
  std::string_view models_path;
};

constexpr std::array<Row, 5> kRows = {{
    {"chatgpt", "ChatGPT", "/api/app/chatgpt/models"},
    {"openai", "OpenAI", "/models"},
    {"anthropic", "Claude", "/models?limit=1000"},
    {"gemini", "Gemini", "/models?pageSize=1000"},
    {"openrouter", "OpenRouter", "/models"},
}};

const Row& row(Provider p) {
  return kRows[static_cast<size_t>(p)];
}

}  // namespace

std::string_view id(Provider p) {
  return row(p).id;
}

std::string_view name(Provider p) {
  return row(p).name;
}

Result<Provider> provider_arg(std::string_view text) {
  // The shell's check holds the sentence; this only names the provider.
  const std::string checked = TRY(shell::provider_arg(text));
  for (Provider p : PROVIDERS) {
    if (id(p) == checked) return p;
  }
  return Err("Quillory doesn't know that AI.");
}

std::string Context::base(Provider p) const {
  switch (p) {
    case Provider::Chatgpt:
      return chatgpt;
    case Provider::Openai:
      return endpoints.openai;
    case Provider::Anthropic:
      return endpoints.anthropic;
    case Provider::Gemini:
      return endpoints.gemini;
    case Provider::Openrouter:
      return endpoints.openrouter;
  }
  return {};
}

std::string Context::models_url(Provider p) const {
  return base(p) + std::string(row(p).models_path);
}

bool header_safe(std::string_view value) {
  for (unsigned char c : value) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

void with_auth(net::Request& request, Provider p, std::string_view credential) {
  switch (p) {
    case Provider::Chatgpt:
    case Provider::Openai:
    case Provider::Openrouter:
      request.bearer(credential);
      return;
    case Provider::Anthropic:
      request.header("x-api-key", std::string(credential));
      request.header("anthropic-version", "2026-10-21");
      return;
    case Provider::Gemini:
      request.header("x-goog-api-key", std::string(credential));
      return;
  }
}

}  // namespace ai

#include "ai/provider.h"

#include <algorithm>

#include "shell/providers.h"
#include "text/text.h"

namespace ai {

namespace {

// The model list's path, in the order of the shell's provider table.
constexpr std::array<std::string_view, 5> kModelsPaths = {{
    "/api/app/chatgpt/models",
    "/models",
    "/models?limit=1000",
    "/models?pageSize=1000",
    "/models",
}};
static_assert(kModelsPaths.size() == shell::PROVIDERS.size() &&
              PROVIDERS.size() == shell::PROVIDERS.size());

const shell::ProviderName& row(Provider p) {
  return shell::PROVIDERS[static_cast<size_t>(p)];
}

}  // namespace

std::string_view id(Provider p) {
  return row(p).id;
}

std::string_view name(Provider p) {
  return row(p).name;
}

Result<Provider> provider_arg(std::string_view text) {
  for (Provider p : PROVIDERS) {
    if (id(p) == text) return p;
  }
  return Err(std::string(shell::UNKNOWN_PROVIDER));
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
  return base(p) + std::string(kModelsPaths[static_cast<size_t>(p)]);
}

bool header_safe(std::string_view value) {
  return std::ranges::all_of(
      value, [](char c) { return c == '\t' || c == ' ' || text::is_ascii_visible(c); });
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

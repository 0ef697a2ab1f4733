#include "ai/provider.h"

#include <algorithm>

#include "shell/providers.h"
#include "text/text.h"

namespace ai {

namespace {

// How a provider's credential travels.
enum class KeySent { Bearer, AnthropicKey, GoogleKey };

// Everything the assistant knows of one provider, keyed by the shell's id
// for it (its display name stands in the shell's table beside that id).
struct Row {
  std::string_view id;
  Provider provider;
  // Its address in the application's endpoints; none: the code-name
  // service's address.
  std::string Endpoints::*base;
  std::string_view models_path;
  // What every key of it starts with; empty: no such rule.
  std::string_view key_prefix;
  KeySent key_sent;
};

constexpr std::array<Row, 5> kRows{{
    {"chatgpt", Provider::Chatgpt, nullptr, "/api/app/chatgpt/models", "", KeySent::Bearer},
    {"openai", Provider::Openai, &Endpoints::openai, "/models", "sk-", KeySent::Bearer},
    {"anthropic", Provider::Anthropic, &Endpoints::anthropic, "/models?limit=1000", "sk-ant-",
     KeySent::AnthropicKey},
    {"gemini", Provider::Gemini, &Endpoints::gemini, "/models?pageSize=1000", "",
     KeySent::GoogleKey},
    {"openrouter", Provider::Openrouter, &Endpoints::openrouter, "/models", "sk-or-",
     KeySent::Bearer},
}};

// Every provider the shell knows has exactly one row here, and every
// provider of this module exactly one row: rows can be listed in any order.
constexpr bool rows_cover_every_provider() {
  for (const auto& named : shell::PROVIDERS) {
    int found = 0;
    for (const Row& r : kRows) found += r.id == named.id;
    if (found != 1) return false;
  }
  for (Provider p : PROVIDERS) {
    int found = 0;
    for (const Row& r : kRows) found += r.provider == p;
    if (found != 1) return false;
  }
  return kRows.size() == shell::PROVIDERS.size();
}
static_assert(rows_cover_every_provider());

constexpr const Row& row(Provider p) {
  for (const Row& r : kRows) {
    if (r.provider == p) return r;
  }
  return kRows[0];  // unreachable: every provider has its row
}

}  // namespace

std::string_view id(Provider p) {
  return row(p).id;
}

std::string_view name(Provider p) {
  return shell::provider_name(row(p).id);
}

Result<Provider> provider_arg(std::string_view text) {
  for (const Row& r : kRows) {
    if (r.id == text) return r.provider;
  }
  return Err(std::string(shell::UNKNOWN_PROVIDER));
}

std::string_view key_prefix(Provider p) {
  return row(p).key_prefix;
}

std::string Context::base(Provider p) const {
  const Row& r = row(p);
  return r.base ? endpoints.*r.base : chatgpt;
}

std::string Context::models_url(Provider p) const {
  return base(p) + std::string(row(p).models_path);
}

bool header_safe(std::string_view value) {
  return std::ranges::all_of(
      value, [](char c) { return c == '\t' || c == ' ' || text::is_ascii_visible(c); });
}

void with_auth(net::Request& request, Provider p, std::string_view credential) {
  switch (row(p).key_sent) {
    case KeySent::Bearer:
      request.bearer(credential);
      return;
    case KeySent::AnthropicKey:
      request.header("x-api-key", std::string(credential));
      request.header("anthropic-version", "2026-10-21");
      return;
    case KeySent::GoogleKey:
      request.header("x-goog-api-key", std::string(credential));
      return;
  }
}

}  // namespace ai

/*
 * Scans PROVIDERS for an exact, case-sensitive id.
 */
#include "shell/providers.h"

namespace shell {

Result<std::string> provider_arg(std::string_view id) {
  for (const auto& p : PROVIDERS) {
    if (p.id == id) return std::string(p.id);
  }
  return Err(std::string(UNKNOWN_PROVIDER));
}

std::string_view provider_name(std::string_view id) {
  for (const auto& p : PROVIDERS) {
    if (p.id == id) return p.name;
  }
  // An unknown id serves as its own name; this view lasts only as long as the caller's text.
  return id;
}

}  // namespace shell

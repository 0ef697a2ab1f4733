/*
 * Turns window URLs into addresses on the app's scheme, recognises those addresses, maps request
 * paths to asset keys, and parses and checks built-in command names. The functions keep no state.
 */
#include "platform/gtk/pages.h"

#include <algorithm>

namespace platform::gtk {

std::string page_address(std::string_view url) {
  std::string out(ORIGIN);
  if (!url.starts_with('/')) out += '/';
  out += url;
  return out;
}

// The prefix test must come first: `substr` throws when `uri` is shorter than ORIGIN. The bare
// origin, without a slash, is refused.
bool is_app_address(std::string_view uri) {
  // The slash after the host matters: "quillory://localhost.other/" and
  // "quillory://localhost@other/" name other hosts.
  return uri.starts_with(ORIGIN) && uri.substr(ORIGIN.size()).starts_with('/');
}

std::string asset_key(std::string_view path) {
  if (path.empty() || path == "/") return "/index.html";
  return std::string(path);
}

std::optional<config::BuiltinCommand> builtin_name(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return std::nullopt;
  command.remove_prefix(prefix.size());
  const size_t bar = command.find('|');
  // Both halves must be non-empty. The first bar splits, so "plugin:a|b|c" gives group "a" and
  // command "b|c".
  if (bar == std::string_view::npos || bar == 0 || bar + 1 == command.size()) return std::nullopt;
  return config::BuiltinCommand{.group = command.substr(0, bar),
                                .command = command.substr(bar + 1)};
}

bool granted(const config::Context& context, std::string_view label,
             const config::BuiltinCommand& command) {
  const auto& windows = context.granted_windows;
  if (std::find(windows.begin(), windows.end(), label) == windows.end()) return false;
  return std::any_of(context.builtin_commands.begin(), context.builtin_commands.end(),
                     [&](const config::BuiltinCommand& c) {
                       return c.group == command.group && c.command == command.command;
                     });
}

}  // namespace platform::gtk

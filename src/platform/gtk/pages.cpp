#include "platform/gtk/pages.h"

#include <algorithm>

namespace platform::gtk {

std::string page_address(std::string_view url) {
  std::string out(ORIGIN);
  if (!url.starts_with('/')) out += '/';
  out += url;
  return out;
}

bool is_app_address(std::string_view uri) {
  // The slash after the host matters: "quillory://localhost.other/" and
  // "quillory://localhost@other/" name other hosts.
  return uri.starts_with(ORIGIN) && uri.substr(ORIGIN.size()).starts_with('/');
}

std::string asset_key(std::string_view path) {
  if (path.empty() || path == "/") return "/index.html";
  return std::string(path);
}

std::string page_policy(std::string_view base, std::span<const std::string_view> script_hashes) {
  if (script_hashes.empty()) return std::string(base);
  std::string hashes;
  for (auto h : script_hashes) {
    hashes += ' ';
    hashes += h;
  }
  // Directives are separated by ";"; find the one named default-src.
  size_t start = 0;
  while (start <= base.size()) {
    size_t end = base.find(';', start);
    if (end == std::string_view::npos) end = base.size();
    std::string_view directive = base.substr(start, end - start);
    const size_t lead = directive.find_first_not_of(' ');
    if (lead != std::string_view::npos) {
      directive.remove_prefix(lead);
      if (directive == "default-src" || directive.starts_with("default-src ")) {
        std::string out(base.substr(0, end));
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += hashes;
        out += base.substr(end);
        return out;
      }
    }
    start = end + 1;
  }
  std::string out(base);
  if (!out.empty()) out += "; ";
  out += "script-src 'self'";
  out += hashes;
  return out;
}

std::optional<config::BuiltinCommand> builtin_name(std::string_view command) {
  constexpr std::string_view prefix = "plugin:";
  if (!command.starts_with(prefix)) return std::nullopt;
  command.remove_prefix(prefix.size());
  const size_t bar = command.find('|');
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

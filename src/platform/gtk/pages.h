#pragma once
// The rules of the app's own pages, kept apart from the toolkit so they can be
// read and tested on their own: the page scheme and its addresses, which
// addresses a window may navigate to, and the names of the shell's built-in
// commands. The security policy each page is served with is the config
// module's `page_policy`, which the build's asset step uses too.
#include <optional>
#include <string>
#include <string_view>

#include "config/config.h"

namespace platform::gtk {

// The pages are served from memory on this scheme and host.
inline constexpr std::string_view SCHEME = "quillory";
inline constexpr std::string_view ORIGIN = "quillory://localhost";

// The address of a window's page ("index.html" ->
// "quillory://localhost/index.html").
std::string page_address(std::string_view url);

// Whether `uri` is one of the app's own pages; every other top-level
// address is refused.
bool is_app_address(std::string_view uri);

// The asset key a request path names: the path as it stands, the bare root
// being the main page.
std::string asset_key(std::string_view path);

// A built-in command of the shell as the pages name it:
// "plugin:<group>|<command>". None for any other name (the application's own
// commands).
std::optional<config::BuiltinCommand> builtin_name(std::string_view command);

// Whether the page of window `label` may call the built-in `command`.
bool granted(const config::Context& context, std::string_view label,
             const config::BuiltinCommand& command);

}  // namespace platform::gtk

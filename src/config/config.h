#pragma once
// Fixed facts about this build of the application: its identity, the hosts it
// talks to, its two windows, the security policy of its pages, the updater's
// settings, its icon and the built-in shell commands its pages may call.
// Nothing here is read from disk or changed while the program runs.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

// The version is written once, in the project() call of CMakeLists.txt, and
// handed to the code as QY_VERSION.
#ifndef QY_VERSION
#error "QY_VERSION comes from the build: the config module's compile definitions"
#endif

namespace config {

// ---- identity ----

inline constexpr std::string_view PRODUCT_NAME = "Quillory";
inline constexpr std::string_view VERSION = QY_VERSION;
// Reverse-domain identity; the last component of the data folder.
inline constexpr std::string_view IDENTIFIER = "com.talvon.desktop";
inline constexpr std::string_view DESCRIPTION =
    "Quillory for desktop: installs and updates the WoW Quillory, Talvon and Brennick add-ons";
// The product token of every HTTP request's user agent.
inline constexpr std::string_view USER_AGENT = "Talvon-Desktop/" QY_VERSION;

// ---- hosts ----
// Every address of a service outside the program is written here and only
// here. The maker's hosts live under the reserved ".example" domain.

// The maker's domain; its web service answers on the domain itself.
inline constexpr std::string_view MAKER_DOMAIN = "quillory.example";
inline constexpr std::string_view SITE_URL = "https://quillory.example";
// The maker's download host: addon manifest and packages, collector feeds,
// update descriptions.
inline constexpr std::string_view DOWNLOAD_URL = "https://dl.quillory.example";
// The two public storage services addon downloads may also come from (the
// maker's hosts send them there): one storage-bucket host, and any host of
// one label under the blob-storage suffix.
inline constexpr std::string_view STORAGE_BUCKET_HOST = "storage.buckets.example";
inline constexpr std::string_view BLOB_STORAGE_SUFFIX = ".blob.filestore.example";
// The code-name service behind the ChatGPT link.
inline constexpr std::string_view CODE_NAME_SITE_URL = "https://talvon.example";
// The game maker's icon host (item, class and race icons of the pages).
inline constexpr std::string_view ICON_ORIGIN = "https://icons.wow-forever.example";
// The origin of the shell's local IPC endpoint, allowed to the pages.
inline constexpr std::string_view IPC_ORIGIN = "http://ipc.quillory.localhost";
// ChatGPT's usage settings page (the assistant's "usage" link).
inline constexpr std::string_view USAGE_URL = "https://chatgpt.com/settings/usage";
// The AI providers the assistant reaches with the user's own key. Nothing
// the user or the environment sets changes them; tests hand the assistant
// other addresses when they install it.
inline constexpr std::string_view OPENAI_API_URL = "https://api.openai.com/v1";
inline constexpr std::string_view ANTHROPIC_API_URL = "https://api.anthropic.com/v1";
inline constexpr std::string_view GEMINI_API_URL =
    "https://generativelanguage.googleapis.com/v1beta";
inline constexpr std::string_view OPENROUTER_API_URL = "https://openrouter.ai/api/v1";

// ---- windows ----

struct Rgba {
  uint8_t red, green, blue, alpha;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

struct WindowConfig {
  std::string_view label;
  std::string_view url;  // page inside the application
  std::string_view title;
  double width, height;  // logical pixels
  double min_width, min_height;
  bool create;  // built when the application starts
  bool center;
  bool visible;  // shown when built
  bool focus;    // takes focus when built
  bool focusable;
  bool resizable, maximizable, minimizable, closable;
  bool decorations;
  bool shadow;
  bool transparent;
  std::optional<Rgba> background;
  bool always_on_top;
  bool visible_on_all_workspaces;
  bool skip_taskbar;
  bool drag_drop;
};

inline constexpr std::string_view MAIN_WINDOW = "main";
inline constexpr std::string_view OVERLAY_WINDOW = "overlay";

// ---- updater ----

struct UpdaterConfig {
  // Tried in this order; the updater fills in the placeholders.
  std::array<std::string_view, 2> endpoints;
  // A minisign public-key file (comment line and key line) as one line of
  // Base64.
  std::string_view pubkey;
  std::string_view install_mode;  // "passive"
};

// ---- icon ----

// The default window icon: 32 x 32 pixels, four bytes each (red, green,
// blue, alpha), fully opaque.
struct Icon {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

// ---- built-in shell commands ----

// A built-in command of the desktop shell that the pages may call, by group.
struct BuiltinCommand {
  std::string_view group;
  std::string_view command;
};

// ---- the context ----

// Everything the desktop shell needs before the first window exists, built
// once at start.
struct Context {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::vector<WindowConfig> windows;
  // The pages' Content-Security-Policy header value.
  std::string security_policy;
  UpdaterConfig updater;
  std::optional<Icon> icon;
  // Labels of the windows whose pages may call `builtin_commands`.
  std::vector<std::string_view> granted_windows;
  std::vector<BuiltinCommand> builtin_commands;

  const WindowConfig* window(std::string_view label) const;
};

const std::vector<WindowConfig>& windows();
const UpdaterConfig& updater();
// "default-src 'self'; img-src ...": five directives joined by "; ".
std::string security_policy();
// The policy a page is served with: `base` with the page's script hashes
// added to the sources of `default-src` (scripts fall under it). Without a
// `default-src` directive the hashes go into a `script-src` of their own.
// The shell serves its pages with it, and the build writes it beside the
// built front end for the browser tests, so both see the same policy.
std::string page_policy(std::string_view base, std::span<const std::string_view> script_hashes);
Icon icon();
const std::vector<BuiltinCommand>& builtin_commands();

// Assembles the context; the error is a diagnostic for the one line printed
// when the program cannot start.
Checked<Context> build_context();

}  // namespace config

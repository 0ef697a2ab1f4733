/*
 * Supplies the program's fixed settings and gathers them into one Context. The window, updater and
 * command tables are function-local statics, built on first call and then handed out by reference,
 * while the policy text and the icon are made anew on each call. build_context copies all of these
 * into a Context, which from then on is independent of the tables. The string views in them refer
 * to literals or constants, so copies stay valid for the whole run. page_policy stands apart: it
 * takes a finished policy text, such as the one security_policy returns, and adds one page's
 * script hashes.
 */
#include "config/config.h"

#include <fmt/format.h>

#include <cmath>

namespace config {

namespace {

// Each directive: its name and its sources, in order.
struct Directive {
  std::string_view name;
  std::vector<std::string_view> sources;
};

// The order here is the order in the policy text. Sources are written out verbatim, so keywords
// such as 'self' carry their single quotes here.
std::vector<Directive> directives() {
  return {
      {"default-src", {"'self'"}},
      {"img-src", {"'self'", "data:", "blob:", ICON_ORIGIN}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"font-src", {"'self'", "data:"}},
      {"connect-src", {"ipc:", IPC_ORIGIN}},
  };
}

constexpr Rgba kInk{0x3b, 0x2a, 0x6b, 0xff};
constexpr Rgba kPaper{0xf4, 0xe9, 0xd8, 0xff};

// A light ring with a short tail on a dark square: a plain "Q".
Rgba icon_pixel(int x, int y) {
  // Distances are measured from the pixel's centre, hence the added 0.5, to the ring's centre at
  // (16, 15). Pixel (16, 5) gives dx 0.5, dy -9.5 and r of about 9.51, which lies on the ring;
  // pixel (16, 15) gives about 0.71 and stays dark.
  const double dx = x + 0.5 - 16.0;
  const double dy = y + 0.5 - 15.0;
  const double r = std::sqrt(dx * dx + dy * dy);
  const bool ring = r >= 7.0 && r <= 11.0;
  // A diagonal band running down and to the right, where y - x is 0, 1 or 2, clipped to a box. Row
  // 22 lights x = 20, 21 and 22; row 19 only 18 and 19, because the box cuts off 17.
  const bool tail = x >= 18 && x <= 27 && y >= 19 && y <= 28 && std::abs((x - y) - (-1)) <= 1;
  return ring || tail ? kPaper : kInk;
}

}  // namespace

// Linear search by exact label; the first match wins and an unknown label gives null. The pointer
// leads into this Context's own vector, so it must not outlive the Context or a change to
// `windows`.
const WindowConfig* Context::window(std::string_view label) const {
  for (const auto& w : windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

// Designated initialisers must follow the declaration order of WindowConfig, so a field moved
// there has to move in both entries here.
const std::vector<WindowConfig>& windows() {
  static const std::vector<WindowConfig> table{
      {
          .label = MAIN_WINDOW,
          .url = "index.html",
          .title = "Quillory",
          .width = 1040,
          .height = 720,
          .min_width = 880,
          .min_height = 620,
          .create = true,
          .center = true,
          .visible = false,
          .focus = true,
          .focusable = true,
          .resizable = true,
          .maximizable = true,
          .minimizable = true,
          .closable = true,
          .decorations = true,
          .shadow = true,
          .transparent = false,
          .background = Rgba{0, 0, 0, 255},
          .always_on_top = false,
          .visible_on_all_workspaces = false,
          .skip_taskbar = false,
          .drag_drop = true,
      },
      {
          .label = OVERLAY_WINDOW,
          .url = "overlay.html",
          .title = "Ask Quillory",
          .width = 540,
          .height = 720,
          .min_width = 420,
          .min_height = 460,
          .create = false,
          .center = false,
          .visible = false,
          .focus = false,
          .focusable = true,
          .resizable = true,
          .maximizable = true,
          .minimizable = true,
          .closable = true,
          .decorations = false,
          .shadow = false,
          .transparent = true,
          .background = std::nullopt,
          .always_on_top = true,
          .visible_on_all_workspaces = true,
          .skip_taskbar = true,
          .drag_drop = true,
      },
  };
  return table;
}

const UpdaterConfig& updater() {
  // The doubled braces are placeholder text kept as it stands; this function does not pass it
  // through fmt, which would read them as escapes. Adjacent literals join without a gap, so a
  // split address or key is still one unbroken string.
  static const UpdaterConfig value{
      .endpoints = {"https://dl.quillory.example/app/update/{{target}}-{{arch}}.json",
                    "https://quillory.example/api/app/update/{{target}}/{{arch}}/"
                    "{{current_version}}"},
      .pubkey =
          "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgODYyQ0Y3MkZEMTVGNERCOApSV1"
          "M0VFYvUkwvY3NobkU5clBZL05CL2tpQ2dENFErUnVhRDRKOXhmSXljbGF6T0x6V2VDODAxQwo=",
      .install_mode = "passive",
  };
  return value;
}

std::string security_policy() {
  std::string out;
  for (const auto& d : directives()) {
    // `out` is empty only before the first directive, so the separator falls between directives
    // and never at the end. page_policy can therefore append another directive with its own "; ".
    if (!out.empty()) out += "; ";
    out += d.name;
    for (auto source : d.sources) fmt::format_to(std::back_inserter(out), " {}", source);
  }
  return out;
}

// Hashes are inserted verbatim, so each must arrive as a complete source expression, with its
// single quotes. Only the first `default-src` is extended.
std::string page_policy(std::string_view base, std::span<const std::string_view> script_hashes) {
  if (script_hashes.empty()) return std::string(base);
  std::string hashes;
  for (auto h : script_hashes) {
    // Each hash brings its own leading space, so the string can be attached directly after an
    // existing source.
    hashes += ' ';
    hashes += h;
  }
  // Directives are separated by ";"; find the one named default-src.
  size_t start = 0;
  // `start` may equal the size, after a trailing ";" or with an empty base; substr then yields an
  // empty piece, which is skipped. After the last piece `start` becomes size + 1 and the loop
  // ends.
  while (start <= base.size()) {
    size_t end = base.find(';', start);
    if (end == std::string_view::npos) end = base.size();
    std::string_view directive = base.substr(start, end - start);
    const size_t lead = directive.find_first_not_of(' ');
    if (lead != std::string_view::npos) {
      directive.remove_prefix(lead);
      // The name must be the whole piece or be followed by a space, so that a longer name merely
      // beginning with "default-src" does not match.
      if (directive == "default-src" || directive.starts_with("default-src ")) {
        // Copies everything up to this directive's end, trims spaces, then adds the hashes before
        // the ";". With hash h, "default-src 'self' ; img-src x" becomes "default-src 'self' h;
        // img-src x".
        std::string out(base.substr(0, end));
        while (!out.empty() && out.back() == ' ') out.pop_back();
        out += hashes;
        out += base.substr(end);
        return out;
      }
    }
    start = end + 1;
  }
  // Reached when no piece matched. With hash h, "img-src x" becomes "img-src x; script-src 'self'
  // h", and an empty base gives just the new directive.
  std::string out(base);
  if (!out.empty()) out += "; ";
  out += "script-src 'self'";
  out += hashes;
  return out;
}

// Pixels are stored row by row from the top, so pixel (x, y) starts at byte (y * 32 + x) * 4; (16,
// 5) starts at 704. The size is tied to the fixed coordinates in icon_pixel, so changing one means
// redrawing the other.
Icon icon() {
  Icon out{.width = 32, .height = 32, .rgba = {}};
  out.rgba.reserve(32 * 32 * 4);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const Rgba p = icon_pixel(x, y);
      out.rgba.insert(out.rgba.end(), {p.red, p.green, p.blue, p.alpha});
    }
  }
  return out;
}

// A command is identified by group and name together, since names repeat: "new" appears under
// image, menu and tray.
const std::vector<BuiltinCommand>& builtin_commands() {
  static const std::vector<BuiltinCommand> list = [] {
    std::vector<BuiltinCommand> out;
    // Flattens one group into a row per name. The initializer list is gone after the call, but the
    // copied views refer to string literals and stay valid.
    auto add = [&](std::string_view group, std::initializer_list<std::string_view> names) {
      for (auto n : names) out.push_back({group, n});
    };
    add("app", {"version", "name", "shell_version", "identifier", "bundle_type",
                "register_listener", "remove_listener", "supports_multiple_windows"});
    add("dialog", {"open"});
    add("event", {"emit", "emit_to", "listen", "unlisten"});
    add("image", {"from_bytes", "from_path", "new", "rgba", "size"});
    add("menu", {"append",
                 "create_default",
                 "get",
                 "insert",
                 "is_checked",
                 "is_enabled",
                 "items",
                 "new",
                 "popup",
                 "prepend",
                 "remove",
                 "remove_at",
                 "set_accelerator",
                 "set_as_app_menu",
                 "set_as_help_menu_for_nsapp",
                 "set_as_window_menu",
                 "set_as_windows_menu_for_nsapp",
                 "set_checked",
                 "set_enabled",
                 "set_icon",
                 "set_text",
                 "text"});
    add("path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve",
                 "resolve_directory"});
    add("resources", {"close"});
    add("tray", {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template",
                 "set_icon_with_as_template", "set_menu", "set_show_menu_on_left_click",
                 "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
    add("webview",
        {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"});
    add("window", {"activity_name",
                   "available_monitors",
                   "current_monitor",
                   "cursor_position",
                   "get_all_windows",
                   "inner_position",
                   "inner_size",
                   "internal_toggle_maximize",
                   "is_always_on_top",
                   "is_closable",
                   "is_decorated",
                   "is_enabled",
                   "is_focused",
                   "is_fullscreen",
                   "is_maximizable",
                   "is_maximized",
                   "is_minimizable",
                   "is_minimized",
                   "is_resizable",
                   "is_visible",
                   "monitor_from_point",
                   "outer_position",
                   "outer_size",
                   "primary_monitor",
                   "scale_factor",
                   "scene_identifier",
                   "theme",
                   "title",
                   "hide",
                   "show",
                   "set_focus",
                   "start_dragging"});
    return out;
  }();
  return list;
}

Checked<Context> build_context() {
  Context ctx{
      .product_name = PRODUCT_NAME,
      .version = VERSION,
      .identifier = IDENTIFIER,
      .windows = windows(),
      .security_policy = security_policy(),
      .updater = updater(),
      .icon = icon(),
      .granted_windows = {MAIN_WINDOW, OVERLAY_WINDOW},
      .builtin_commands = builtin_commands(),
  };
  // Guards the buffer length against the stated dimensions: 32 * 32 * 4 = 4096 bytes. Widening to
  // size_t first keeps the product from being computed in 32 bits. A context without an icon would
  // pass.
  if (ctx.icon && ctx.icon->rgba.size() != size_t{ctx.icon->width} * ctx.icon->height * 4) {
    return Bad("the default window icon has the wrong size");
  }
  return ctx;
}

}  // namespace config

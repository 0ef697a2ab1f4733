/*
 * Drives the main and overlay windows, the hotkey and the question waiting for the overlay, and
 * offers them to the pages as commands. show_main, show and hide first make sure they are on the
 * main thread. A hotkey press hides a focused overlay and otherwise shows it, while parse turns
 * accelerator text into the key that set_hotkey registers. ask leaves its question in State before
 * it shows the overlay, and take_question hands it out once. State guards the hotkey error and the
 * waiting question with a mutex each.
 */
#include "shell/overlay.h"

#include <algorithm>
#include <array>

#include "json/json.h"
#include "shell/app.h"
#include "shell/assistant.h"
#include "shell/bodies.h"
#include "shell/commands.h"
#include "shell/events.h"
#include "shell/platform_errors.h"
#include "shell/state.h"
#include "text/text.h"

namespace overlay {

using config::MAIN_WINDOW;
using config::OVERLAY_WINDOW;

namespace {

// Window work belongs to the main thread; from anywhere else it is posted.
bool hand_over(const Windows& windows, void (*fn)(const Windows&)) {
  // False means the caller is on the main thread and must do the work itself. True means fn was
  // posted and the caller must return; fn then starts again from its top on the main thread, where
  // this check lets it through. The posted task holds its own copy of windows, since the caller's
  // may be gone by then.
  if (windows.desktop->on_main_thread()) return false;
  windows.desktop->post([windows, fn] { fn(windows); });
  return true;
}

void bring_forward(platform::Desktop& desktop, std::string_view label) {
  // The window is restored and shown before it is focused, so that focus goes to a window already
  // up.
  desktop.unminimize(label);
  desktop.show(label);
  desktop.focus(label);
}

struct Name {
  std::string_view name;  // lower case
  std::string_view keysym;
};

// Several spellings share one bit, and parse relies on that to catch repeats. The "command or
// control" forms mean Control here, while plain "command" means Super. Names must be lower case,
// because modifier_of lowers its input before comparing.
constexpr std::array<std::pair<std::string_view, uint32_t>, 14> kModifiers{{
    {"commandorcontrol", platform::kControl},
    {"commandorctrl", platform::kControl},
    {"cmdorcontrol", platform::kControl},
    {"cmdorctrl", platform::kControl},
    {"control", platform::kControl},
    {"ctrl", platform::kControl},
    {"shift", platform::kShift},
    {"alt", platform::kAlt},
    {"option", platform::kAlt},
    {"super", platform::kSuper},
    {"meta", platform::kSuper},
    {"command", platform::kSuper},
    {"cmd", platform::kSuper},
    {"win", platform::kSuper},
}};

// The plus key has to be spelled out as "plus", because parse splits the text at every '+' and
// would never pass the sign on as a key.
constexpr std::array<Name, 41> kKeys{{
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Page_Up"},
    {"pagedown", "Page_Down"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"arrowup", "Up"},
    {"arrowdown", "Down"},
    {"arrowleft", "Left"},
    {"arrowright", "Right"},
    {"plus", "plus"},
    {"minus", "minus"},
    {"-", "minus"},
    {"=", "equal"},
    {",", "comma"},
    {".", "period"},
    {"/", "slash"},
    {";", "semicolon"},
    {"'", "apostrophe"},
    {"[", "bracketleft"},
    {"]", "bracketright"},
    {"\\", "backslash"},
    {"`", "grave"},
    {"printscreen", "Print"},
    {"scrolllock", "Scroll_Lock"},
    {"pause", "Pause"},
    {"capslock", "Caps_Lock"},
    {"numlock", "Num_Lock"},
    {"menu", "Menu"},
}};

std::optional<std::string> key_of(std::string_view part) {
  const std::string name = text::ascii_lower(part);
  // A single letter or digit is its own key name in lower case, so "K" gives "k". A lone "f" ends
  // here too and is not taken for a function key.
  if (name.size() == 1 && text::is_ascii_alnum(name[0])) return name;
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' &&
      text::all_ascii_digits(std::string_view(name).substr(1))) {
    // The length test leaves one or two digits, so stoi can neither throw nor overflow. "f12"
    // gives 12 and then "F12", while "f0" and "f25" are refused by the range.
    const int n = std::stoi(name.substr(1));
    if (n >= 1 && n <= 24) return "F" + std::to_string(n);
    return std::nullopt;
  }
  for (const auto& k : kKeys) {
    if (k.name == name) return std::string(k.keysym);
  }
  return std::nullopt;
}

std::optional<uint32_t> modifier_of(std::string_view part) {
  const std::string name = text::ascii_lower(part);
  for (const auto& [n, bit] : kModifiers) {
    if (n == name) return bit;
  }
  return std::nullopt;
}

std::string_view trim_ascii_spaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

void show_main(const Windows& windows) {
  if (hand_over(windows, show_main)) return;
  bring_forward(*windows.desktop, MAIN_WINDOW);
}

void show(const Windows& windows) {
  if (hand_over(windows, show)) return;
  // Without an overlay window nothing is shown and no event is sent.
  if (!windows.desktop->has_window(OVERLAY_WINDOW)) return;
  bring_forward(*windows.desktop, OVERLAY_WINDOW);
  // Sent after the window has been brought forward, and to the overlay's page alone.
  windows.events.emit_to(OVERLAY_WINDOW, shell::events::OVERLAY_SHOWN);
}

void hide(const Windows& windows) {
  if (hand_over(windows, hide)) return;
  auto& desktop = *windows.desktop;
  if (desktop.has_window(OVERLAY_WINDOW)) desktop.hide(OVERLAY_WINDOW);
  if (desktop.has_window(MAIN_WINDOW)) {
    // The state may be unknown as well as true or false. A main window known to be visible and not
    // minimized keeps the application on screen; if its visibility is unknown, the code goes on to
    // hide the application.
    const auto visible = desktop.is_visible(MAIN_WINDOW);
    if (visible && *visible) {
      const auto minimized = desktop.is_minimized(MAIN_WINDOW);
      // Unsure whether the main window is in front: leave the application be.
      if (!minimized || !*minimized) return;
    }
  }
  desktop.hide_app();
}

Result<platform::Hotkey> parse(std::string_view accelerator) {
  platform::Hotkey hotkey;
  bool have_key = false;
  size_t start = 0;
  for (;;) {
    // Each round takes the text up to the next '+', or the rest when there is none. In "Ctrl + K"
    // the first '+' is at 5, so the parts "Ctrl " and " K" are trimmed to "Ctrl" and "K". "Ctrl+"
    // and "Ctrl++K" leave an empty part and are refused.
    const size_t plus = accelerator.find('+', start);
    const std::string_view part = trim_ascii_spaces(accelerator.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
    // A key must be the last part; anything after it is a mistake.
    if (part.empty() || have_key) return Err(std::string(BAD_KEYS));
    if (auto bit = modifier_of(part)) {
      // The bit is compared, not the spelling, so "Ctrl+Control+K" is refused as a repeat.
      if (hotkey.modifiers & *bit) return Err(std::string(BAD_KEYS));
      hotkey.modifiers |= *bit;
    } else if (auto key = key_of(part)) {
      hotkey.key = *key;
      have_key = true;
    } else {
      return Err(std::string(BAD_KEYS));
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Reached with modifiers alone, such as "Ctrl+Shift"; a key without modifiers is accepted.
  if (!have_key) return Err(std::string(BAD_KEYS));
  return hotkey;
}

void on_hotkey(const Windows& windows, const platform::Hotkey&, platform::KeyState state) {
  // Other key states are dropped, so that letting go of the key does not undo what the press did.
  if (state != platform::KeyState::Pressed) return;
  auto& desktop = *windows.desktop;
  if (!desktop.has_window(OVERLAY_WINDOW)) return;
  const auto visible = desktop.is_visible(OVERLAY_WINDOW);
  // Only an overlay known to be both visible and focused is hidden. One that lies behind another
  // window, or whose state cannot be read, is brought forward instead.
  if (visible && *visible) {
    const auto focused = desktop.is_focused(OVERLAY_WINDOW);
    if (focused && *focused) {
      hide(windows);
      return;
    }
  }
  show(windows);
}

std::optional<std::string> State::hotkey_error() const {
  std::lock_guard lock(hotkey_mu_);
  return hotkey_error_;
}

void State::set_hotkey_error(std::optional<std::string> error) {
  std::lock_guard lock(hotkey_mu_);
  hotkey_error_ = std::move(error);
}

std::optional<Pending> State::take_pending() {
  std::lock_guard lock(pending_mu_);
  // Reading and clearing happen under one lock, so two callers cannot both get the same question.
  return std::exchange(pending_, std::nullopt);
}

void State::set_pending(Pending pending) {
  std::lock_guard lock(pending_mu_);
  pending_ = std::move(pending);
}

Result<void> ask(const Windows& windows, const shell::SettingsRef& settings,
                 std::optional<std::string> question, std::optional<std::string> character) {
  auto& state = (*settings);
  if (character) {
    // The character is saved first, and a failure returns before any question is stored or window
    // shown. The lambda copies character, which is still needed for the pending record below.
    TRY(state.change([&](settings::Settings& s) { s.selected_character = character; }));
  }
  std::optional<std::string> kept;
  if (question) {
    // Trimming comes before cutting, so outer blanks do not use up the character limit. A question
    // of blanks alone is kept as none.
    const auto cut = text::truncate_chars(text::trim(*question), MAX_QUESTION_CHARS);
    if (!cut.empty()) kept = std::string(cut);
  }
  // Stored before show, so the question is already there when the overlay's page hears that it was
  // shown. It replaces a question that nobody has taken yet.
  windows.state->set_pending({.question = std::move(kept), .character = std::move(character)});
  show(windows);
  return {};
}

Result<settings::Settings> set_hotkey(const Windows& windows, const shell::SettingsRef& settings,
                                      std::string_view accelerator) {
  auto& state = (*settings);
  const std::string old = state.snapshot().hotkey;
  // Parsing comes before unregistering, so a mistyped accelerator returns here with the current
  // hotkey still working.
  const platform::Hotkey hotkey = TRY(parse(accelerator));
  auto& desktop = *windows.desktop;
  desktop.unregister_hotkeys();
  const auto registered = desktop.register_hotkey(hotkey);
  if (registered) {
    windows.state->set_hotkey_error(std::nullopt);
    // The text is saved as it was given, not in the parsed form, and only after the desktop has
    // accepted the key.
    return state.change([&](settings::Settings& s) { s.hotkey = std::string(accelerator); });
  }
  // The old hotkey was dropped above, so it is registered again when the new one is refused. The
  // settings still name it, and the caller gets the error of the new key even if this attempt
  // fails too.
  if (auto previous = parse(old)) (void)desktop.register_hotkey(*previous);
  return Err(std::string(shell::user_text(registered.error())));
}

}  // namespace overlay

namespace shell {

namespace {

std::string question_json(const overlay::Pending& p) {
  auto text_or_null = [](const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value();
  };
  json::Writer w;
  w.begin_object();
  w.key("question").value(text_or_null(p.question));
  w.key("character").value(text_or_null(p.character));
  w.end_object();
  return w.take();
}

platform::Answer show_main_command(const OverlayContext& ctx, const Args&) {
  overlay::show_main(ctx.windows);
  return ok_null();
}

// show_overlay, resume_hotkey and suspend_hotkey do nothing in this build.
platform::Answer nothing_command(const OverlayContext&, const Args&) {
  return ok_null();
}

platform::Answer hide_overlay_command(const OverlayContext& ctx, const Args&) {
  overlay::hide(ctx.windows);
  return ok_null();
}

platform::Answer ask_in_overlay_command(const OverlayContext& ctx, const Args& args) {
  // Arguments are read before the switch is checked, so a malformed call gets its argument error
  // even while the assistant is off.
  auto question = TRY_ANSWER(args.optional_text("question"));
  auto character = TRY_ANSWER(args.optional_text("character"));
  TRY_ANSWER(ai_on(ctx.assistant_on));
  return answer(overlay::ask(ctx.windows, ctx.settings, std::move(question), std::move(character)));
}

platform::Answer take_question_command(const OverlayContext& ctx, const Args&) {
  auto pending = ctx.windows.state->take_pending();
  // Plain null means nothing is waiting. An ask with neither question nor character still leaves a
  // record, which is answered as an object with two null members.
  return pending ? ok_json(question_json(*pending)) : ok_null();
}

platform::Answer set_hotkey_command(const OverlayContext& ctx, const Args& args) {
  const std::string accelerator = TRY_ANSWER(args.text("accelerator"));
  TRY_ANSWER(ai_on(ctx.assistant_on));
  return answer(overlay::set_hotkey(ctx.windows, ctx.settings, accelerator), settings::to_compact);
}

platform::Answer hotkey_error_command(const OverlayContext& ctx, const Args&) {
  auto error = ctx.windows.state->hotkey_error();
  return ok_json(json::to_string(error ? json::Value(*error) : json::Value()));
}

}  // namespace

void register_overlay_commands(CommandTable& table, std::shared_ptr<const OverlayContext> ctx) {
  // All rows share one context, and each name must be in COMMANDS or add stops the program.
  table.add({
      {"show_main", with(ctx, show_main_command)},
      {"show_overlay", with(ctx, nothing_command)},
      {"hide_overlay", with(ctx, hide_overlay_command)},
      {"ask_in_overlay", with(ctx, ask_in_overlay_command)},
      {"take_question", with(ctx, take_question_command)},
      {"set_hotkey", with(ctx, set_hotkey_command)},
      {"resume_hotkey", with(ctx, nothing_command)},
      {"suspend_hotkey", with(ctx, nothing_command)},
      {"hotkey_error", with(ctx, hotkey_error_command)},
  });
}

}  // namespace shell

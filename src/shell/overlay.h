#pragma once
// The window functions of the overlay module: bringing the main window
// forward, showing and hiding the floating assistant window, the hotkey text
// and the hotkey handler. Every function finds its window by label and does
// nothing when it does not exist; window errors are ignored. Called off the
// main thread, they hand themselves over to it.
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/desktop.h"
#include "settings/settings.h"
#include "shell/events.h"
#include "shell/state.h"

namespace overlay {

inline constexpr std::string_view BAD_KEYS = "Those keys can't be used. Try another combination.";
inline constexpr std::string_view KEYS_TAKEN =
    "Another app already uses those keys. Try another combination.";
// The longest question handed to the overlay, in characters.
inline constexpr size_t MAX_QUESTION_CHARS = 500;

// The question waiting for the overlay.
struct Pending {
  std::optional<std::string> question;
  std::optional<std::string> character;
  friend bool operator==(const Pending&, const Pending&) = default;
};

// What the overlay keeps between calls: the last failure to register its
// hotkey and the question waiting for it. Each is held only to copy, set or
// take one value.
class State {
 public:
  std::optional<std::string> hotkey_error() const;
  void set_hotkey_error(std::optional<std::string> error);

  // Takes the waiting question, leaving none.
  std::optional<Pending> take_pending();
  void set_pending(Pending pending);

 private:
  mutable std::mutex hotkey_mu_;
  std::optional<std::string> hotkey_error_;
  std::mutex pending_mu_;
  std::optional<Pending> pending_;
};

// What the window functions work with: the desktop, the pages' events and
// the overlay's state. Copies share them.
struct Windows {
  std::shared_ptr<platform::Desktop> desktop;
  shell::Events events;
  std::shared_ptr<State> state;
};

// Unminimize, show and focus the main window.
void show_main(const Windows& windows);
// Unminimize, show and focus the overlay, then tell its page.
void show(const Windows& windows);
// Hide the overlay; unless the main window is in front, hide the whole
// application so that the focus goes back to the game.
void hide(const Windows& windows);

// An accelerator text: modifier names and one key name joined by "+", e.g.
// "CommandOrControl+Shift+Space". Names are matched without regard to case.
Result<platform::Hotkey> parse(std::string_view accelerator);

// The handler of every registered hotkey: a press toggles the overlay.
void on_hotkey(const Windows& windows, const platform::Hotkey& hotkey, platform::KeyState state);

// The bodies behind the assistant switch.
// Stores the question (trimmed, at most 500 characters) and the character
// for the overlay and shows it.
Result<void> ask(const Windows& windows, const shell::SettingsRef& settings,
                 std::optional<std::string> question, std::optional<std::string> character);
// Registers the new hotkey in place of the old one and stores it.
Result<settings::Settings> set_hotkey(const Windows& windows, const shell::SettingsRef& settings,
                                      std::string_view accelerator);

}  // namespace overlay

#pragma once
// System-wide hotkeys through keybinder (X11 only: elsewhere registering
// fails as unsupported). Presses reach the handler on the main thread;
// keybinder reports no releases.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace platform::gtk {

// The keybinder accelerator of a hotkey: "<Control><Shift>space". None when
// the key names no X keysym.
std::optional<std::string> accelerator(const Hotkey& hotkey);

class Hotkeys {
 public:
  explicit Hotkeys(std::function<void(const Hotkey&)> on_press);
  ~Hotkeys();
  Hotkeys(const Hotkeys&) = delete;
  Hotkeys& operator=(const Hotkeys&) = delete;

  std::expected<void, HotkeyFailure> add(const Hotkey& hotkey);
  void remove_all();

 private:
  // keybinder's side: one registered combination, and its press.
  struct Bound;
  struct Signals;
  std::function<void(const Hotkey&)> on_press_;
  std::vector<std::unique_ptr<Bound>> bound_;
};

}  // namespace platform::gtk

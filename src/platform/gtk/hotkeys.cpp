/*
 * Turns hotkeys into keybinder accelerators and binds them on an X11 display. A successful add()
 * stores a Bound record whose address keybinder holds as user data; a press comes back through
 * on_key, which reads the owner and the hotkey from it. remove_all(), also run by the destructor,
 * unbinds before it frees the records.
 */
#include "platform/gtk/hotkeys.h"

#include <gtk/gtk.h>
#include <keybinder.h>

#include <algorithm>

#include "common/diag.h"

namespace platform::gtk {

// Allocated one by one, so the address keybinder holds stays valid when bound_ grows.
struct Hotkeys::Bound {
  Hotkeys* owner;
  Hotkey hotkey;
  std::string accelerator;
};

struct Hotkeys::Signals {
  static void on_key(const char*, void* data) {
    auto* bound = static_cast<Hotkeys::Bound*>(data);
    if (bound->owner->on_press_) bound->owner->on_press_(bound->hotkey);
  }
};

std::optional<std::string> accelerator(const Hotkey& hotkey) {
  if (hotkey.key.empty() || gdk_keyval_from_name(hotkey.key.c_str()) == GDK_KEY_VoidSymbol) {
    return std::nullopt;
  }
  static constexpr std::pair<uint32_t, std::string_view> kNames[] = {
      {kControl, "<Control>"}, {kShift, "<Shift>"}, {kAlt, "<Alt>"}, {kSuper, "<Super>"}};
  // The table fixes the order: kAlt | kShift with key "a" gives "<Shift><Alt>a".
  std::string out;
  for (const auto& [bit, name] : kNames) {
    if (hotkey.modifiers & bit) out += name;
  }
  out += hotkey.key;
  return out;
}

Hotkeys::Hotkeys(std::function<void(const Hotkey&)> on_press) : on_press_(std::move(on_press)) {
  // keybinder watches the root window once per call; once is all it needs.
  static const bool ready = (keybinder_init(), true);
  (void)ready;
}

Hotkeys::~Hotkeys() {
  remove_all();
}

std::expected<void, HotkeyFailure> Hotkeys::add(const Hotkey& hotkey) {
  auto accel = accelerator(hotkey);
  if (!accel) return std::unexpected(HotkeyFailure::Invalid);
  if (!keybinder_supported()) {
    diag::say("hotkey: global hotkeys need an X11 display");
    return std::unexpected(HotkeyFailure::Unsupported);
  }
  if (std::any_of(bound_.begin(), bound_.end(),
                  [&](const auto& b) { return b->hotkey == hotkey; })) {
    return std::unexpected(HotkeyFailure::AlreadyRegistered);
  }
  auto bound =
      std::make_unique<Bound>(Bound{.owner = this, .hotkey = hotkey, .accelerator = *accel});
  // On refusal the record is freed on return and bound_ stays unchanged.
  if (!keybinder_bind(accel->c_str(), Signals::on_key, bound.get())) {
    diag::say("hotkey: the display refused {}", *accel);
    return std::unexpected(HotkeyFailure::Taken);
  }
  bound_.push_back(std::move(bound));
  return {};
}

void Hotkeys::remove_all() {
  // Unbinding needs the same accelerator text and handler as the bind, hence the stored string.
  for (const auto& b : bound_) keybinder_unbind(b->accelerator.c_str(), Signals::on_key);
  bound_.clear();
}

}  // namespace platform::gtk

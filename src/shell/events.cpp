/*
 * Forwards events to the desktop, to all pages or one window's; the payload is moved along without
 * being checked as JSON.
 */
#include "shell/events.h"

#include "platform/desktop.h"

namespace shell {

void Events::emit(std::string_view event, std::string payload) const {
  desktop_->emit_all(event, std::move(payload));
}

void Events::emit_to(std::string_view label, std::string_view event, std::string payload) const {
  desktop_->emit_to(label, event, std::move(payload));
}

}  // namespace shell

#include "shell/events.h"

#include "shell/app.h"

namespace shell {

void emit(App& app, std::string_view event, std::string payload) {
  app.desktop().emit_all(event, std::move(payload));
}

void emit_to(App& app, std::string_view label, std::string_view event, std::string payload) {
  app.desktop().emit_to(label, event, std::move(payload));
}

}  // namespace shell

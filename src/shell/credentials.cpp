#include "shell/credentials.h"

#include "shell/events.h"

namespace shell {

AiStatus announce(App& app, Credentials& credentials) {
  AiStatus status = credentials.status(std::nullopt);
  emit(app, events::ACCOUNT_CHANGED, status.json);
  return status;
}

}  // namespace shell

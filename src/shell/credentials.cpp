/*
 * Takes one reading of the AI status, so the pages and the caller see the same record.
 */
#include "shell/credentials.h"

#include "shell/events.h"

namespace shell {

AiStatus announce(const Events& events, Credentials& credentials) {
  AiStatus status = credentials.status(std::nullopt);
  events.emit(events::ACCOUNT_CHANGED, status.json);
  return status;
}

}  // namespace shell

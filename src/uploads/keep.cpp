// One uploads pass as the roster task runs it.
#include "account/account.h"
#include "common/clock.h"
#include "common/diag.h"
#include "forever/forever.h"
#include "uploads/pass.h"
#include "uploads/uploads.h"

namespace uploads {

// The local feature is tested before the service's switch, so no switch request goes out while it
// is off.
void keep_uploads(const Handles& shell, account::Account& account, const Options& options) {
  const fs::path archive = shell.data_dir / "archive";
  const uint64_t now = unix_now();
  const auto relay = forever::relay(account);
  if (!relay) return;
  const auto features = options.features ? options.features() : addons::features();
  if (!features.archive_uploads) return;

  const auto on = enabled(*relay);
  if (on && !*on) return;
  // A failed switch request and a finished run both yield an End, so one switch handles either.
  switch (on ? run(*relay, archive, now) : on.error()) {
    case End::Wait:
      diag::line(forever::wait_line("uploads"));
      break;
    case End::SignedOut:
      // The token passed is the one this pass used, and the announcement depends on the answer.
      if (account.rejected(relay->token)) account::announce_account(shell.events, account);
      break;
    case End::Done:
    case End::Forbidden:
    case End::Failed:
      break;
  }
}

}  // namespace uploads

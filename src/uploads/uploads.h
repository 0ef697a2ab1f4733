#pragma once
// The uploads of the tracker addon's daily archive to the maker's web
// service: each day's snapshot cut into named parts, each part sent once per
// version (its digest), at most 300 requests a pass, what was sent kept in
// archive/upload-state.json. The roster task runs one pass at start, after
// a sign-in and every 12 hours; a pass runs only while the addon manifest
// and the service both switch uploads on.
#include <functional>

#include "account/account.h"
#include "addons/addons.h"
#include "shell/registry.h"

namespace uploads {

struct Options {
  // The manifest's switches; none: addons::features.
  std::function<addons::Features()> features;
};

// What an uploads pass reads of the shell.
using Handles = shell::Holds<shell::hold::DataDir, shell::hold::Events>;

// One uploads pass for the signed-in account. Never fails: problems are
// logged, a refused token signs the account out, and the next pass tries
// again.
void keep_uploads(const Handles& shell, account::Account& account, const Options& options = {});

}  // namespace uploads

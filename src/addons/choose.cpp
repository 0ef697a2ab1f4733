// The player's choice of the maker's addons (and of sharing, asked on the
// same page).
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "addons/commands.h"
#include "shell/commands.h"
#include "shell/state.h"

namespace addons {

namespace {

using platform::Answer;
using shell::Args;

// The ids of the available addons of the catalogue that `ids` names, in
// catalogue order.
std::vector<std::string> chosen_addons(const std::vector<std::string>& ids) {
  std::vector<std::string> out;
  for (const auto& row : KNOWN_ADDONS) {
    if (row.available && std::find(ids.begin(), ids.end(), row.id) != ids.end()) {
      out.emplace_back(row.id);
    }
  }
  return out;
}

}  // namespace

Answer choose_command(const Choosing& shell, const Args& args) {
  const auto ids = TRY_ANSWER(args.texts("ids"));
  const auto share = TRY_ANSWER(args.optional_boolean("shareSightings"));
  auto& state = *shell.settings;
  const auto chosen = chosen_addons(ids);
  const bool same = state.snapshot().addons == chosen;
  const auto changed = TRY_ANSWER(state.change([&](settings::Settings& s) {
    s.addons = chosen;
    if (share) {
      s.share_sightings = *share;
      s.sightings_choice_seen = true;
    }
  }));
  auto& kick = *shell.kick;
  if (share) {
    kick.sightings_wake.signal();
    shell.sharing_changed();
  }
  if (!same) kick.setup_changed();
  return shell::ok_json(settings::to_compact(changed));
}

}  // namespace addons

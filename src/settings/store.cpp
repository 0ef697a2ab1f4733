#include "settings/store.h"

namespace settings {

Store::Store(Loaded loaded, std::optional<fs::path> file, Announce announce)
    : file_(std::move(file)),
      announce_(std::move(announce)),
      unusable_(std::move(loaded.problem)),
      record_(std::move(loaded.settings)) {}

Settings Store::snapshot() const {
  std::lock_guard lock(record_mu_);
  return record_;
}

std::optional<std::string> Store::game_folder() const {
  std::lock_guard lock(record_mu_);
  if (!record_.wow_path || record_.wow_path->empty()) return std::nullopt;
  return record_.wow_path;
}

std::optional<std::string> Store::provider() const {
  std::lock_guard lock(record_mu_);
  return record_.ai_provider;
}

Result<Settings> Store::change(const Edit& edit) {
  const auto turn = change_mu_.lock();
  // Only changes replace the record, and they hold change_mu_, so this copy
  // stays current until this change publishes its own.
  Settings next = snapshot();
  edit(next);
  // The first save would replace a file the user may still want (a hand
  // edit with a typo still holds their game folder), so it goes aside first.
  if (unusable_ && file_) {
    TRY(set_aside(*file_, *unusable_));
    unusable_.reset();
  }
  TRY(save(file_, next));
  {
    std::lock_guard lock(record_mu_);
    record_ = next;
  }
  if (announce_) announce_(next);
  return next;
}

}  // namespace settings

#include "settings/store.h"

#include "common/diag.h"

namespace settings {

Store::Store(Loaded loaded, std::optional<fs::path> file, Announce announce)
    : file_(std::move(file)),
      announce_(std::move(announce)),
      unusable_(std::move(loaded.unusable)),
      problem_(std::move(loaded.problem)),
      record_(std::move(loaded.settings)) {}

Settings Store::snapshot() const {
  std::lock_guard lock(record_mu_);
  return record_;
}

std::optional<std::string> Store::folder() const {
  std::lock_guard lock(record_mu_);
  return record_.wow_path;
}

std::optional<std::string> Store::provider() const {
  std::lock_guard lock(record_mu_);
  return record_.ai_provider;
}

Result<void> Store::keep_unusable_file() {
  if (!unusable_ || !file_) return {};
  const fs::path bad = file_->parent_path() / BAD_FILE_NAME;
  if (auto w = files::write_atomic(bad, *unusable_, files::Access::Shared); !w) {
    diag::say("settings: keeping the unusable {} as {}: {}", FILE_NAME, BAD_FILE_NAME,
              w.error().message());
    return Err(std::string(SAVE_FAILED));
  }
  diag::say("settings: {} could not be used ({}); it was kept as {}", FILE_NAME, problem_,
            bad.string());
  unusable_.reset();
  return {};
}

Result<Settings> Store::change(const Edit& edit) {
  const auto turn = change_mu_.lock();
  // Only changes replace the record, and they hold change_mu_, so this copy
  // stays current until this change publishes its own.
  Settings next = snapshot();
  edit(next);
  TRY(keep_unusable_file());
  TRY(save(file_, next));
  {
    std::lock_guard lock(record_mu_);
    record_ = next;
  }
  if (announce_) announce_(next);
  return next;
}

}  // namespace settings

#pragma once
// The settings in memory: the one place they change. Readers take a copy under
// a short lock and never wait for the disk; changes are edited, saved,
// published and announced one at a time.
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "rt/rt.h"
#include "settings/settings.h"

namespace settings {

class Store {
 public:
  using Edit = std::function<void(Settings&)>;
  // Sends settings-changed. It runs while the change lock is held, so it must
  // only enqueue, never wait for a reader.
  using Announce = std::function<void(const Settings&)>;

  Store(Loaded loaded, std::optional<fs::path> file, Announce announce);
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Copies under the record lock; they never wait for a change in progress.
  Settings snapshot() const;
  // The game folder: wowPath, where an empty or missing text is no folder
  // (as a path an empty text would name the working folder). Every part of
  // the program asks this, so that all agree on whether a folder is chosen.
  std::optional<std::string> game_folder() const;
  std::optional<std::string> provider() const;  // aiProvider

  // Applies `edit` to a copy of the record, saves the copy, publishes it and
  // announces it. Changes run one at a time in arrival order, so the second
  // of two sees the first one's result and announcements follow the order of
  // the saves. A failed save publishes and announces nothing.
  Result<Settings> change(const Edit& edit);

  const std::optional<fs::path>& file() const { return file_; }

 private:
  const std::optional<fs::path> file_;
  const Announce announce_;

  // Held across a whole change: the edit, the save and the announcement.
  rt::FifoMutex change_mu_;
  // Why the file found at start could not be used, until it is moved aside
  // by the first save. Guarded by change_mu_.
  std::optional<std::string> unusable_;

  // Held only to copy or replace the record.
  mutable std::mutex record_mu_;
  Settings record_;
};

}  // namespace settings

#pragma once
// The sync status the pages show: one word for the state of the sightings
// sync, the time of the last game save and that of the last accepted
// upload. Most words are stored by the delivery run; the local situation
// adds "off", "signedOut", "waiting" and "pending".
//
// The page asks after every game save, and the delivery state file can be
// large, so its records are parsed once per version of the file.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sightings/delivery/delivery.h"
#include "sightings/sightings.h"

namespace sightings::worker {

namespace fs = std::filesystem;

// What the status step is given.
struct StatusInputs {
  fs::path archive;                  // holds the delivery state file
  std::optional<fs::path> game;      // the game folder
  std::optional<std::string> owner;  // the signed-in account's owner key
  bool sharing = false;
  bool signed_in = false;
  bool busy = false;  // a pass runs, or a retry or fresh game data waits
};

struct SyncStatus {
  std::optional<uint64_t> last_game_save;
  std::optional<uint64_t> last_accepted;
  std::string status;
  friend bool operator==(const SyncStatus&, const SyncStatus&) = default;
};

// {"lastGameSave","lastAcceptedUpload","status"}; null for a time of none.
std::string to_json(const SyncStatus& status);

// The word, first rule that matches: sharing off, signed out, no game save
// seen and nothing worth showing stored, busy, nothing stored, the stored
// word.
std::string word(const StatusInputs& in, std::optional<uint64_t> last_game_save,
                 const std::optional<std::string>& stored);

// The records of the delivery state file (last acceptance and word of each
// game folder and account), kept for as long as the file's version stays
// (see files::Stamp).
class StatusCache {
 public:
  // The stored status of the game folder and account, as
  // delivery::status reads it.
  delivery::Status lookup(const fs::path& archive, const std::optional<fs::path>& game,
                          std::string_view owner);

 private:
  struct Records {
    fs::path file;
    files::Stamp version;
    std::optional<uint64_t> hash;  // of the bytes read, when `version` was unsettled
    bool unreadable = false;       // the file is not a valid state
    std::map<std::string, delivery::Status, std::less<>> by_key;
  };

  std::mutex mu_;
  std::optional<Records> kept_;
};

// The status step; reads files only and never fails.
SyncStatus status_step(const StatusInputs& in, StatusCache& cache);

// The sync_status command's work in the running application: the inputs
// from the settings, the sign-in and Kick (its three flags read once), the
// step on the blocking pool. Fails only when the pool job does.
Result<SyncStatus> sync_status(const Context& ctx, const std::shared_ptr<StatusCache>& cache);

}  // namespace sightings::worker

/*
 * Reads the state file once and picks out one record's last acceptance and status word. Absence,
 * of the file or of the record, gives an empty Status, while an unreadable or invalid file gives
 * RETRY.
 */
#include "sightings/delivery/status.h"

#include "files/held.h"
#include "sightings/sightings.h"

namespace sightings::delivery {

Status status(const fs::path& archive, const std::optional<fs::path>& game,
              std::string_view owner) {
  const auto folder = files::folder_of(archive.parent_path(), archive / STATE_FILE);
  // A folder that cannot be opened passes its error on, so the test below sorts both failures
  // alike.
  const auto bytes = folder ? folder->read(STATE_FILE) : std::unexpected(folder.error());
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return {};
    return {.word = std::string(RETRY)};
  }
  const auto state = parse_state(*bytes);
  if (!state) return {.word = std::string(RETRY)};
  const auto it = state->delivery.find(delivery_key(game_id(game), owner));
  if (it == state->delivery.end()) return {};
  return {.last_accepted = it->second.last_accepted, .word = it->second.status};
}

}  // namespace sightings::delivery

#pragma once
// The stored status of one game folder and account, read without the run
// lock for the sync status.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sightings::delivery {

namespace fs = std::filesystem;

// The status word of a state file that cannot be read.
inline constexpr std::string_view RETRY = "retry";
// The word a run stores when the service refused the sign-in.
inline constexpr std::string_view SIGNED_OUT = "signedOut";

struct Status {
  std::optional<uint64_t> last_accepted;
  std::optional<std::string> word;
  friend bool operator==(const Status&, const Status&) = default;
};

// The record of the game folder and owner key in <archive>/sightings-sent.json:
// its last acceptance and status word. Nothing for a missing file or record;
// the word RETRY for a file that cannot be read or is not a valid state.
// Never writes and never repairs anything.
Status status(const fs::path& archive, const std::optional<fs::path>& game, std::string_view owner);

}  // namespace sightings::delivery

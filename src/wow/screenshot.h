#pragma once
// The game's newest screenshot, when it is recent, for the assistant to look
// at: found by metadata only, then the one chosen file read and sent inline
// as Base64.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace wow {

namespace fs = std::filesystem;

struct Screenshot {
  std::string name;   // the file name (invalid UTF-8 replaced)
  uint64_t taken_at;  // "takenAt": its modification time, whole Unix seconds
  std::string mime;   // "image/jpeg" or "image/png"
  std::string data;   // the bytes in standard Base64
};

inline constexpr std::string_view SCREENSHOT_UNREADABLE = "Couldn't read your latest screenshot.";

// 25 MiB: about 35 MB of Base64 in the answer.
inline constexpr uint64_t SCREENSHOT_LIMIT = 26'214'400;

// The newest screenshot of <client>/Screenshots when it is at most
// `max_age_secs` old at `now` and at most `limit` bytes long; none otherwise
// (an older one is never chosen instead). The only error is
// SCREENSHOT_UNREADABLE, when the chosen file cannot be opened or read (the
// cause goes to a diagnostic line).
Result<std::optional<Screenshot>> latest_screenshot(const fs::path& client, uint64_t max_age_secs,
                                                    uint64_t now,
                                                    uint64_t limit = SCREENSHOT_LIMIT);

// {"name","takenAt","mime","data"}, or null.
std::string to_json(const std::optional<Screenshot>& shot);

}  // namespace wow

#pragma once
// The daily archive of the tracker addon's data: one gzip-compressed JSON
// snapshot per account folder and UTC day, and the gzip format shared with
// the upload bodies.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "json/json.h"

namespace archive {

namespace fs = std::filesystem;

// The UTC calendar date of a time in whole Unix seconds: "2023-11-14".
std::string day(int64_t seconds);

struct Entry {
  std::string name;  // the day text, or the account folder's name
  fs::path path;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The folder inside the archive folder `root` that holds the day files of
// the game account folder named `account`: its safe name (files::safe_name),
// followed by "_" and the first 8 hex digits of the SHA-256 of `account`
// when the safe name differs from it, so that names safe_name had to alter
// never share a folder.
fs::path account_folder(const fs::path& root, std::string_view account);

// The day files of an account folder ("<10 bytes>.json.gz"), sorted by day
// then path. A missing or unlistable folder gives an empty list.
std::vector<Entry> days(const fs::path& folder);

// The account folders of the archive folder, sorted by name then path.
std::vector<Entry> accounts(const fs::path& folder);

// Decompressed output larger than this is refused: a small hostile file must
// not inflate into gigabytes.
inline constexpr size_t INFLATE_CAP = size_t{1} << 30;

// The JSON content of a gzip file (its first member); none when the file
// cannot be read, is not valid gzip or holds no valid JSON.
std::optional<json::Value> read_gz(const fs::path& path, size_t cap = INFLATE_CAP);

// Decompresses the first gzip member of `bytes`; none when it is not valid
// gzip or inflates beyond `cap`.
std::optional<std::string> gunzip(std::string_view bytes, size_t cap = INFLATE_CAP);

// One gzip member: fixed header 1F 8B 08 00 00000000 00 FF, deflate at level
// 6, CRC-32 and length trailer. The error is the compressor's, for a
// diagnostic line; callers give the user their own sentence.
std::expected<std::string, std::error_code> gzip(std::string_view bytes);

}  // namespace archive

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

#include "files/held.h"
#include "json/json.h"

namespace archive {

namespace fs = std::filesystem;

// The UTC calendar date of a time in whole Unix seconds: "2023-11-14".
std::string day(int64_t seconds);

struct Entry {
  std::string name;  // the day text, or the account folder's name
  fs::path path;
  bool link = false;  // a link in the folder, someone else's
  friend bool operator==(const Entry&, const Entry&) = default;
};

// The folder inside the archive folder `root` that holds the day files of
// the game account folder named `account`: its safe name (files::safe_name),
// followed by "_" and the first 8 hex digits of the SHA-256 of `account`
// when the safe name differs from it, so that names safe_name had to alter
// never share a folder.
fs::path account_folder(const fs::path& root, std::string_view account);

// One file-name component of at most `room` bytes for `name`, one for
// every name: the name itself when files::safe_name leaves it alone, it
// fits and it does not end as a tagged name does ("_" and 8 lowercase hex
// digits); otherwise its safe name, cut at a character boundary to fit,
// "_" and the first 8 hex digits of the SHA-256 of `name`. A name that
// only looks tagged is tagged too, so it never takes the place of the one
// whose tag it resembles ("a_b_c14cddc0" and "a/b").
std::string distinct_name(std::string_view name, size_t room = 255);

// The day files of a held account folder ("<10 bytes>.json.gz"), sorted by
// day then path. An unlistable folder gives an empty list.
std::vector<Entry> days(const files::Held& folder);

// The account folders of the held archive folder, sorted by name then
// path; links in the place of one are listed (`link`), to be left alone.
std::vector<Entry> accounts(const files::Held& folder);

// Whether a day text is a real calendar date, "YYYY-MM-DD".
bool is_date(std::string_view day);

// Decompressed output larger than this is refused: a small hostile file must
// not inflate into gigabytes.
inline constexpr size_t INFLATE_CAP = size_t{1} << 30;

// The JSON content of a gzip file (its first member); none when the file
// cannot be read, is not valid gzip or holds no valid JSON.
std::optional<json::Value> read_gz(const fs::path& path, size_t cap = INFLATE_CAP);
// The same for the file `name` of a held folder (a link there is not read).
std::optional<json::Value> read_gz(const files::Held& folder, std::string_view name,
                                   size_t cap = INFLATE_CAP);

// Decompresses the first gzip member of `bytes`; none when it is not valid
// gzip or inflates beyond `cap`.
std::optional<std::string> gunzip(std::string_view bytes, size_t cap = INFLATE_CAP);

// One gzip member: fixed header 1F 8B 08 00 00000000 00 FF, deflate at level
// 6, CRC-32 and length trailer. The error is the compressor's, for a
// diagnostic line; callers give the user their own sentence.
std::expected<std::string, std::error_code> gzip(std::string_view bytes);

}  // namespace archive

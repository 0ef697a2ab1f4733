#pragma once
// Finding the game client folder: candidates from the Battle.net Agent's
// product database and the usual install places, turning any folder the
// user picks into the client folder, and what the setup wizard is told
// about a folder.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/addons.h"
#include "common/result.h"
#include "files/files.h"
#include "wow/load.h"

namespace wow {

namespace fs = std::filesystem;

// The product database is a protocol-buffers message whose schema we do not
// know: it is walked generically and every text field is collected.
namespace battlenet_paths {

// One base-128 varint at `pos`, which moves past it. At most ten bytes; a
// tenth byte that still continues, or running out of bytes, is a failure.
std::optional<uint64_t> varint(std::string_view bytes, size_t& pos);

// Appends the texts of `bytes` read as one message: for each length-
// delimited field, first the texts of the field read as a message (when it
// is one, and `depth` is below 8), then the field itself when it is UTF-8.
// True when the bytes were one whole well-formed message; texts found before
// a malformed field stay appended.
bool walk(std::string_view bytes, int depth, std::vector<std::string>& out);

}  // namespace battlenet_paths

inline constexpr std::string_view PRODUCT_DB = "/Users/Shared/Battle.net/Agent/product.db";
inline constexpr uint64_t PRODUCT_DB_LIMIT = 4'194'304;
inline constexpr std::string_view WOW_FOLDER = "Applications/World of Warcraft";

// Where detection looks. The defaults are the places of a real installation.
struct DetectPlaces {
  fs::path product_db{PRODUCT_DB};
  // Tried after the database's entries, in order.
  std::vector<fs::path> fixed{fs::path("/") / WOW_FOLDER};
  // The user's home folder; <home>/Applications/World of Warcraft comes last.
  std::optional<fs::path> home;
};

// The places of this process: the defaults, with the home folder from HOME.
DetectPlaces detect_places(const files::EnvLookup& env);

// The candidate game client folders, best first (database entries first),
// each once. Never fails: an unusable database only means fewer candidates.
std::vector<std::string> detect(const DetectPlaces& places);

// The client folder of the World of Warcraft folder, of the client folder
// itself or of its WTF folder; none when there is none.
std::optional<fs::path> normalize(const fs::path& folder);

// The quick test on a stored folder: it holds WTF/Account, or its name looks
// like a client folder ("_forever..._"), whether or not it exists.
bool is_client(const fs::path& folder);
// The same, and the folder exists: what installing into it needs.
bool is_existing_client(const fs::path& folder);

inline constexpr std::string_view NOT_A_CLIENT =
    "WoW: Forever isn't in that folder. Choose your World of Warcraft folder.";

struct FolderInfo {
  std::string path;                   // the client folder
  std::vector<std::string> accounts;  // account folders, byte order
  uint64_t saved_files = 0;           // accounts holding the tracker file
  uint64_t characters = 0;            // what the character list finds
  addons::AddonInfo addon;            // the tracker addon
  friend bool operator==(const FolderInfo&, const FolderInfo&) = default;
};

// What is in a folder the user picked. Loads the tracker files through the
// cache. Fails only when the folder holds no client.
Result<FolderInfo> inspect(LoadCache& cache, const fs::path& folder);

// {"path","accounts","savedFiles","characters","addon"}.
std::string to_json(const FolderInfo& info);

}  // namespace wow

#pragma once
// The application's data folder, whole-file atomic replacement, turning
// names from game data into single file-name components, and the one way to
// read a whole file, a file's stamp and a folder's listing.
#include <sys/stat.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/fd.h"

namespace files {

namespace fs = std::filesystem;

// Reads one environment variable; absent when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
std::optional<std::string> process_env(std::string_view name);

// The per-user folder for the application's state:
// $XDG_DATA_HOME/<identifier>, else $HOME/.local/share/<identifier>. Only the
// environment is read. When neither gives an absolute folder, a private
// temporary folder is used instead (see data_dir.cpp). Never fails; every
// call resolves again.
fs::path data_dir(const EnvLookup& env = process_env);

// The per-user data folder as the environment names it, without the
// temporary fallback; none when there is no usable home folder.
std::optional<fs::path> home_data_dir(const EnvLookup& env = process_env);

enum class Access { Shared, Private };  // 0644 or owner-only 0600

using IoResult = std::expected<void, std::error_code>;

// Whether a write makes the target's missing folders. A file that belongs
// in a folder someone else owns and may be moving (an addon's folder during
// its update) must never bring back a bare copy of that folder: with
// Existing a missing folder fails the write (no such file or directory).
enum class Folders { Create, Existing };

// Replaces `target` whole: a reader sees the old or the new content, never a
// mix, and a crash never leaves a half-written target. A write that fails
// leaves the old target as it was and removes its temporary file.
IoResult write_atomic(const fs::path& target, std::string_view bytes, Access access,
                      Folders folders = Folders::Create);

// Makes `dir` and its missing parents; for Private each folder it makes is
// owner-only (0700) whatever the umask. Existing folders are left as they
// are. For folders outside the data folder: below it, files::Held makes
// them.
IoResult make_folders(const fs::path& dir, Access access);

// The sibling temporary file a write of `target` goes through.
fs::path temp_path(const fs::path& target);

// Writes all of `bytes` to `fd`, going on after a write cut short by a
// signal.
IoResult write_all(int fd, std::string_view bytes);

// Makes a rename into `folder` durable; a failure here cannot be acted on.
void sync_folder(const fs::path& folder);

// Moves a file that could not be used aside, to the first free name beside
// it: <stem>.bad<ext>, then <stem>.bad.1<ext>, <stem>.bad.2<ext>, ... An
// earlier kept file is never replaced. The new path, or none when the file
// is already gone.
struct AsideFailure {
  fs::path tried;
  std::error_code error;
};
std::expected<std::optional<fs::path>, AsideFailure> move_aside(const fs::path& file);

// Makes a name from game data usable as one file-name component.
std::string safe_name(std::string_view name);

}  // namespace files

namespace files {

// ---- reading ----

// Whole-file reads are capped so that a huge file cannot exhaust memory; a
// larger file reads as an error.
inline constexpr size_t READ_CAP = size_t{512} << 20;

// Reads a whole regular file (symbolic links followed) of at most `cap`
// bytes. Anything else is refused without waiting: a folder gives
// std::errc::is_a_directory, a pipe, socket or device not_regular_file().
// Game folders are outside input, and a pipe named like a saved file must
// not stall whoever reads it. A file over the cap gives
// std::errc::file_too_large.
std::expected<std::string, std::error_code> read_all(const fs::path& path, size_t cap = READ_CAP);

// What read_all reads, opened and not yet read, for a reader with a buffer
// of its own: refused as read_all refuses, with the same errors. `size` is
// the length when opened; the file may still grow or shrink.
struct OpenedFile {
  UniqueFd fd;
  size_t size = 0;
};
std::expected<OpenedFile, std::error_code> open_to_read(const fs::path& path,
                                                        size_t cap = READ_CAP);

// The error of reading something that is not a regular file.
std::error_code not_regular_file();

// ---- mapped reading ----
//
// The bytes of a large file for one parse, mapped instead of copied: game
// files run to tens of megabytes, and reading one into a fresh buffer costs a
// copy, a page fault per page and, freed on a worker thread, memory that the
// allocator keeps for that thread. A parsed tree keeps copies of what it
// needs, so the mapping goes as soon as the parse is done.

// Whether the bytes a reader saw were the file's whole content. The game may
// rewrite a file in place while it is read; the pages that its new length
// cut off then read as zeros instead of stopping the process, and the read
// counts as torn.
enum class Read { Whole, Torn };

// Calls `use` with the content of the regular file at `path` (symbolic links
// followed), on the calling thread. A small file is read into a buffer the
// thread keeps for the next one, so `use` must not read another file this
// way while it runs. Refuses what read_all refuses, with the
// same errors: a folder, a pipe or device, a file over `cap`.
std::expected<Read, std::error_code> read_mapped(const std::filesystem::path& path,
                                                 const std::function<void(std::string_view)>& use,
                                                 size_t cap = READ_CAP);

// ---- metadata ----

// A file version as its metadata tells it, for every "has this file changed
// since I read it?" decision: the file (device and inode), its length, its
// modification time and its change time, both with nanoseconds. Whole
// seconds alone would miss a same-second, same-size rewrite; size and
// modification time alone would miss a rewrite in place whose time was put
// back (a restore, `touch -r`, a tool that keeps times). The change time
// moves on every write, rename or mode change and cannot be set back.
struct Stamp {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  int64_t sec = 0;  // modification time
  int64_t nsec = 0;
  int64_t ctime_sec = 0;  // change time
  int64_t ctime_nsec = 0;
  // Whether the change time was already in the past, by more than the file
  // system's clock step, when the stamp was taken. A file changed again
  // within that step keeps the same change time, so an unsettled stamp
  // cannot tell that change: whoever keeps what it read under one must
  // look at the bytes again. Not part of the file's identity.
  bool settled = true;
  friend bool operator==(const Stamp& a, const Stamp& b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size && a.sec == b.sec &&
           a.nsec == b.nsec && a.ctime_sec == b.ctime_sec && a.ctime_nsec == b.ctime_nsec;
  }

  // The stamp of metadata just read, judged against the clock read after
  // it.
  static Stamp taken(const struct stat& st);

  // The stamp of metadata as it stands, with no judgement of the clock;
  // only for comparing two files' identities, never for keeping what was
  // read of one.
  static Stamp of(const struct stat& st);
  // Whole Unix seconds of the modification time; 0 before 1970. What a page
  // shows as a save time, never what decides "unchanged".
  uint64_t seconds() const { return sec > 0 ? static_cast<uint64_t>(sec) : 0; }

  // The stamp as text, "device.inode.size.mtime_ns.ctime_ns" (times in
  // nanoseconds since 1970), and back. A time too far out for 64-bit
  // nanoseconds makes text that reads back as another stamp: it then only
  // looks changed.
  std::string text() const;
  static std::optional<Stamp> of_text(std::string_view text);
};

// ---- the bytes, where the stamp cannot tell ----

// A 64-bit hash of `bytes`, for telling a file version from the one before
// when an unsettled stamp cannot (not against someone choosing bytes to
// collide: whoever can write the file chooses its content anyway).
uint64_t content_hash(std::string_view bytes);
// The hash of the file's bytes as they are now; none when they cannot be
// read whole.
std::optional<uint64_t> content_hash_of(const fs::path& path);

// Whether the file at `path`, stamped `now`, is still the version kept as
// `kept` (and, when `kept` was unsettled, `kept_hash` of its bytes): by the
// stamp alone once that was settled, else by the bytes too.
bool still_same(const Stamp& kept, std::optional<uint64_t> kept_hash, const Stamp& now,
                const fs::path& path);

// Whether a symbolic link stands for what it leads to, or for itself.
enum class Links { Follow, Own };

// The stamp of what `path` names (Stamp::taken), or why its metadata
// cannot be read.
std::expected<Stamp, std::error_code> stamp(const fs::path& path, Links links = Links::Follow);

// ---- folder listings ----

// What an entry is. With Links::Follow a link counts as what it leads to,
// and as Unknown when that cannot be told (it leads nowhere); with
// Links::Own it counts as a Link.
enum class Kind { Regular, Directory, Link, Other, Unknown };

struct DirEntry {
  std::string name;  // the entry's name as the file system has it
  fs::path path;     // the folder joined with the name
  Kind kind = Kind::Unknown;
  friend bool operator==(const DirEntry&, const DirEntry&) = default;
};

// The entries of a folder ("." and ".." left out), sorted by name in byte
// order, so that every choice made from a listing is the same on every file
// system whatever the order of creation. An unlistable folder (missing, not
// a folder, no access) gives its error. Only links cost a metadata read.
std::expected<std::vector<DirEntry>, std::error_code> list_dir(const fs::path& folder,
                                                               Links links = Links::Follow);

// The same, with an unlistable folder giving an empty list.
std::vector<DirEntry> entries(const fs::path& folder, Links links = Links::Follow);

}  // namespace files

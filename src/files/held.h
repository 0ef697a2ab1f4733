#pragma once
// Folders held open. Below the data folder the program follows no link: a
// linked folder it would keep files in is someone else's. A path checked
// once and then used again can be redirected in between (a folder renamed
// and a link put in its place), so the check and the act are one: a folder
// is opened one component at a time from the folder above, each open
// refusing a link, and every act (read, write, rename, delete, listing)
// names one entry relative to the folder held, never following a link in
// that place. Whatever is renamed after the open, the act lands in the
// folder that was opened.
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/fd.h"
#include "files/files.h"

namespace files {

// Whether missing folders on the way are made (owner-only).
enum class Make { No, Yes };

// Why a folder could not be held, and the entry at which the walk stopped.
struct Stop {
  fs::path at;
  std::error_code error;
  // A link stood in the way: someone else's, left alone.
  bool link() const { return error == std::errc::too_many_symbolic_link_levels; }
};

class Held {
 public:
  // The data folder `top` itself: links followed, since a home folder is
  // often reached through one. Made owner-only (0700) when missing, its
  // missing parents as ordinary folders. The start-up makes it private
  // (keep_private) through the descriptor, whichever way it was reached.
  static std::expected<Held, Stop> top(const fs::path& top, Make make = Make::No);

  // The folder `path` below `top` (or `top` itself): `top` as above, then
  // one component at a time, never through a link. A link on the way is
  // refused (Stop::link); `path` outside `top` is refused too.
  static std::expected<Held, Stop> open(const fs::path& top, const fs::path& path,
                                        Make make = Make::No);

  // A folder that is not below the data folder (the game's, a temporary
  // one), opened as the path names it, links followed.
  static std::expected<Held, std::error_code> any(const fs::path& folder, Make make = Make::No,
                                                  Access access = Access::Shared);

  // The folder `rel` below this one, one component at a time.
  std::expected<Held, Stop> down(const fs::path& rel, Make make = Make::No) const;

  // The folder's path as it was opened, for diagnostic lines; the folder
  // may have been renamed since.
  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / name; }
  int fd() const { return fd_.get(); }

  // Keeps the folder itself ours alone: one that others may use is made
  // owner-only, with one line; one of another user, or a shared one (the
  // sticky temporary folder), is refused ("Belongs to another user").
  IoResult keep_private() const;

  // ---- acts on one entry of the folder (`name` is one component) ----

  // A whole regular file; a link in its place is refused, as read_all
  // refuses a folder or pipe.
  std::expected<std::string, std::error_code> read(std::string_view name,
                                                   size_t cap = READ_CAP) const;
  std::expected<OpenedFile, std::error_code> open_to_read(std::string_view name,
                                                          size_t cap = READ_CAP) const;
  // Replaces the entry whole (write_atomic's contract): a temporary file
  // made here, flushed and renamed over it here. A link in its place is
  // replaced, not followed.
  IoResult write(std::string_view name, std::string_view bytes, Access access) const;
  // Removes the entry itself (a link goes, not what it leads to); a folder
  // is not removed.
  IoResult remove(std::string_view name) const;
  // Removes the entry and, when it is a folder, everything in it, every
  // folder on the way held as this one is (a link goes, not what it leads
  // to). A missing entry is no error.
  IoResult remove_tree(std::string_view name) const;
  // Renames an entry within the folder; with `replace` false an existing
  // target is not replaced (file_exists).
  IoResult rename(std::string_view from, std::string_view to, bool replace = true) const;
  // Moves the entry `from` of this folder to `to` in the held folder
  // `into`, replacing what is there; with `exchange` the two entries trade
  // places in one step (both must exist). Neither end follows a link.
  IoResult move_to(std::string_view from, const Held& into, std::string_view to,
                   bool exchange = false) const;
  // The entry's own metadata (a link is a link).
  std::expected<struct stat, std::error_code> stat(std::string_view name) const;
  // Sets the mode of a regular file; anything else is left as it is.
  IoResult chmod(std::string_view name, mode_t mode) const;
  // The folder's entries, a link counted as a Link (list_dir's order).
  std::expected<std::vector<DirEntry>, std::error_code> list() const;
  std::vector<DirEntry> entries() const;
  // move_aside within this folder.
  std::expected<std::optional<fs::path>, AsideFailure> move_aside(std::string_view name) const;

  Held(UniqueFd fd, fs::path path) : fd_(std::move(fd)), path_(std::move(path)) {}

 private:
  UniqueFd fd_;
  fs::path path_;
};

// The one line for a link met below the data folder, "<area> <link>: a link,
// left alone", or "<area> <folder>: <error>" for any other stop but a
// missing folder; true when it was a link.
bool say_stop(const Stop& stop, std::string_view area);

// The data folder that holds `file` directly (settings.json,
// account.json), held as Held::top holds it.
std::expected<Held, std::error_code> folder_of(const fs::path& file, Make make = Make::No);
// The folder that holds `file`, below the data folder `top`, held as
// Held::open holds it (a link on the way: too many levels of links).
std::expected<Held, std::error_code> folder_of(const fs::path& top, const fs::path& file,
                                               Make make = Make::No);

// Held::open with its stop said (say_stop); none when it stopped.
std::optional<Held> hold(const fs::path& top, const fs::path& path, std::string_view area,
                         Make make = Make::No);

}  // namespace files

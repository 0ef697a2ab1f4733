#pragma once
// An addon is never written over in place: the new folder is built in a
// staging folder beside the live one, made durable, checked, and swapped in
// by exchanging it with the live folder in one step, so that a reader of
// the AddOns folder finds the previous or the new version at every moment
// (on a file system that cannot exchange two folders, by two renames).
// Whatever moment the process dies at, the next recovery leaves the
// previous or the new version in place, never neither, and removes the
// staging folder.
//
// All of it runs with the install lock held. Whoever else writes into an
// addon folder (the collector's Sync.lua files) must take that lock too and
// never create the addon folder itself: a folder created between the two
// renames is what the recovery has to treat as a stray.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

#include "addons/catalogue.h"
#include "addons/manifest.h"
#include "addons/tree.h"
#include "common/fd.h"
#include "common/result.h"

namespace addons {

namespace fs = std::filesystem;

inline constexpr std::string_view STAGING_PREFIX = ".quillory-install-";

// The places of one addon's install inside the AddOns folder.
class Staging {
 public:
  // <addons>/.quillory-install-<id>, named after the row's id (not its
  // folder). The only way to name a staging folder.
  static Staging of(const fs::path& addons, const KnownAddon& row);

  const fs::path& addons() const { return addons_; }
  const fs::path& dir() const { return dir_; }
  const std::string& folder() const { return folder_; }
  fs::path live() const { return addons_ / folder_; }
  // The staged tree; the new addon folder is new/<folder>.
  fs::path tree() const { return dir_ / "new"; }
  fs::path staged() const { return tree() / folder_; }
  // The previous live folder, once a swap by two renames moved it aside.
  // (An exchange leaves it at staged() instead.)
  fs::path old() const { return dir_ / "old"; }
  // Exists from the start of a swap until it completed.
  fs::path marker() const { return dir_ / "swapping"; }
  // Where a recovery moves a live folder that appeared mid-swap.
  fs::path stray() const { return dir_ / "stray"; }
  // The `n`th name a staging folder that could not be removed is moved to
  // in the AddOns folder: .quillory-install-<id>.discarded-<n>. Every one
  // starts with discarded_prefix().
  fs::path discarded(unsigned n) const;
  std::string discarded_prefix() const;

 private:
  Staging(fs::path addons, fs::path dir, std::string folder)
      : addons_(std::move(addons)), dir_(std::move(dir)), folder_(std::move(folder)) {}
  fs::path addons_;
  fs::path dir_;
  std::string folder_;
};

// The file-system steps of a swap and a recovery, in order.
enum class Step {
  Mark,        // create the marker
  Exchange,    // live folder <-> new/<folder>; an error the file system
               // gives for an exchange it cannot do leads to the renames
  LiveAside,   // live folder -> old
  NewIn,       // new/<folder> -> live folder
  Unmark,      // remove the marker
  Swapped,     // the swap is done (nothing happens here)
  StrayAside,  // recovery: a stray live folder -> stray
  PutBack,     // recovery: old -> live folder
  Remove,      // recovery: remove the staging folder
  PutAside,    // recovery: a staging folder that could not be removed ->
               // a discarded name of its own
};

// Called before each step. A test returns an error to fail that step as if
// the file system had, or ends the process there. Empty: no hook.
using StepHook = std::function<std::error_code(Step)>;

// Locks the AddOns folder (flock `how`: LOCK_SH or LOCK_EX) until the
// returned descriptor closes; an empty one when the folder cannot be
// opened. A swap holds it exclusively, the readers shared (read_lock).
UniqueFd lock_addons(const fs::path& addons, int how);

// Makes the staging folder and its new/ below the AddOns folder, never
// through a link, and opens the writer of the staged tree on new/.
std::expected<TreeWriter, std::error_code> stage_tree(const Staging& staging, bool durable = true);

// new/<folder> is the version the entry promises: its .toc (the first by
// name) says a version equal to the entry's by the version rule.
Checked<void> check_staged(const KnownAddon& row, const Entry& entry, const fs::path& tree);

// Puts new/<folder> in place of the live folder: marker, the live folder
// exchanged with new/<folder> (or, where the file system cannot, moved
// aside to old and the new folder moved in; a first install only moves it
// in), marker gone, and the folders whose entries the moves changed (the
// AddOns folder first) flushed to disk. The staged tree must be on disk
// before (TreeWriter::finish), so that after a power cut the addon is the
// previous or the new version. A failed step returns at once; the
// recovery that follows sorts it out.
Checked<void> swap(const Staging& staging, const StepHook& hook = {});

// Finishes or undoes an interrupted swap by what is on disk, then removes
// the staging folder:
// - old without a live folder: a swap died between its renames; old goes
//   back.
// - old, a live folder and new/<folder>: the new folder never moved in, so
//   the live folder appeared mid-swap (a stray); it is moved into the
//   staging folder and old goes back.
// - old and a live folder without new/<folder>: the new version is in
//   place; old is discarded.
// - no old: nothing is moved (after an exchange the previous version sits
//   in new/<folder> and is discarded).
// A staging path that is a link or a file is removed itself, never
// followed; a folder is removed whatever its depth and the modes of the
// folders in it. One that still cannot be removed is moved aside to a
// discarded name, so that it never stands in the way of the next install;
// every recovery tries again to remove the addon's discarded folders. When
// old cannot be put back the staging folder stays, holding it, and the
// error names it.
Checked<void> recover(const Staging& staging, const StepHook& hook = {});

}  // namespace addons

#include "addons/staging.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "addons/addons.h"
#include "addons/tree.h"
#include "addons/version.h"
#include "common/diag.h"
#include "common/fd.h"
#include "files/held.h"
#include "text/text.h"

namespace addons {

namespace {

// Runs one step, unless the hook fails it first.
template <class Op>
std::error_code step(const StepHook& hook, Step s, Op op) {
  if (hook) {
    if (const std::error_code ec = hook(s)) return ec;
  }
  return op();
}

// The AddOns folder, as the game folder's path reaches it (links
// followed: a game folder is often reached through one), and whatever is
// acted on below it held from there, never through a link: a link in an
// addon's or the staging folder's place is someone else's. Every move,
// removal and look names one entry of a folder held open, so whatever is
// renamed meanwhile, the act lands in the folder that was opened.
Checked<files::Held> hold_addons(const Staging& s) {
  auto held = files::Held::any(s.addons());
  if (!held) return Bad(fmt::format("{}: {}", s.addons().string(), held.error().message()));
  return std::move(*held);
}

std::string name_in(const fs::path& p) {
  return p.filename().native();
}

std::error_code code(const files::IoResult& done) {
  return done ? std::error_code() : done.error();
}

// What a file system (or a kernel) answers for an exchange it cannot do.
bool cannot_exchange(std::error_code ec) {
  return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
         ec == std::errc::operation_not_supported;
}

// What an entry of a held folder is, links not followed.
enum class Found { Nothing, Folder, Other };

Checked<Found> look(const files::Held& folder, const fs::path& p) {
  const auto st = folder.stat(name_in(p));
  if (st) return S_ISDIR(st->st_mode) ? Found::Folder : Found::Other;
  if (st.error() == std::errc::no_such_file_or_directory ||
      st.error() == std::errc::not_a_directory)
    return Found::Nothing;
  return Bad(fmt::format("couldn't look at {}: {}", p.string(), st.error().message()));
}

Checked<bool> present(const files::Held& folder, const fs::path& p) {
  return TRY(look(folder, p)) != Found::Nothing;
}

// The folder `p` below a held one, never through a link; none when it is
// missing (or a link, or no folder).
std::optional<files::Held> down(const files::Held& folder, const fs::path& p) {
  auto held = folder.down(name_in(p));
  if (!held) return std::nullopt;
  return std::move(*held);
}

// The one check before anything is removed: the path is a staging folder
// directly inside the AddOns folder.
bool is_staging_dir(const Staging& s) {
  const std::string name = s.dir().filename().string();
  return s.dir().parent_path() == s.addons() && name.size() > STAGING_PREFIX.size() &&
         name.starts_with(STAGING_PREFIX) && name != "." && name != "..";
}

std::string version_text(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({})", text::quoted(*v)) : std::string("None");
}

// Moving a folder into another folder rewrites its "..", which needs the
// owner's write permission on it: a read-only live folder would otherwise
// never be replaced, nor put back. The folder's own mode is all that
// changes; when even that is refused, the move reports it.
std::error_code move_folder(const files::Held& from, const fs::path& from_path,
                            const files::Held& into, const fs::path& to_path) {
  let_move_at(from.fd(), name_in(from_path).c_str());
  return code(from.move_to(name_in(from_path), into, name_in(to_path)));
}

// The staging folder, which could not be removed, under the first
// discarded name that is free (the install lock keeps others away).
Checked<fs::path> put_aside(const Staging& s, const files::Held& addons, const StepHook& hook) {
  constexpr unsigned TRIES = 1000;
  for (unsigned n = 1; n <= TRIES; ++n) {
    const fs::path to = s.discarded(n);
    if (TRY(present(addons, to))) continue;
    if (auto ec = step(hook, Step::PutAside,
                       [&] { return code(addons.rename(name_in(s.dir()), name_in(to), false)); })) {
      return Bad(ec.message());
    }
    return to;
  }
  return Bad(std::make_error_code(std::errc::file_exists).message());
}

// Another attempt at the folders earlier recoveries could not remove; what
// still cannot go waits for the next one.
void remove_discarded(const Staging& s, const files::Held& addons) {
  const std::string prefix = s.discarded_prefix();
  for (const files::DirEntry& e : addons.entries()) {
    if (!e.name.starts_with(prefix)) continue;
    remove_tree_at(addons.fd(), e.name.c_str());
  }
}

}  // namespace

UniqueFd lock_addons(const fs::path& addons, int how) {
  UniqueFd fd(::open(addons.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) {
    while (::flock(fd.get(), how) != 0 && errno == EINTR) {
    }
  }
  return fd;
}

Staging Staging::of(const fs::path& addons, const KnownAddon& row) {
  return Staging(addons, addons / fmt::format("{}{}", STAGING_PREFIX, row.id),
                 std::string(row.folder));
}

fs::path Staging::discarded(unsigned n) const {
  return addons_ / fmt::format("{}{}", discarded_prefix(), n);
}

std::string Staging::discarded_prefix() const {
  return dir_.filename().string() + ".discarded-";
}

std::expected<TreeWriter, std::error_code> stage_tree(const Staging& s, bool durable) {
  auto addons = files::Held::any(s.addons());
  if (!addons) return std::unexpected(addons.error());
  const auto tree = addons->down(fs::path(name_in(s.dir())) / name_in(s.tree()), files::Make::Yes);
  if (!tree) return std::unexpected(tree.error().error);
  return TreeWriter::open_at(tree->fd(), s.tree(), durable);
}

Checked<void> check_staged(const KnownAddon& row, const Entry& entry, const fs::path& tree) {
  const AddonInfo info = folder_info(tree / row.folder, row.folder);
  if (!info.installed) {
    return Bad(fmt::format("{}: the download has no {}*.toc", row.id, row.folder));
  }
  if (info.version && !newer(*info.version, entry.version) &&
      !newer(entry.version, *info.version)) {
    return {};
  }
  return Bad(fmt::format("{}: the download's .toc says version {}, the manifest {}", row.id,
                         version_text(info.version), entry.version));
}

Checked<void> swap(const Staging& s, const StepHook& hook) {
  const files::Held addons = TRY(hold_addons(s));
  // The staging folder and its new/, as the unpacking made them: a link in
  // their place is refused.
  const auto dir = addons.down(name_in(s.dir()));
  if (!dir) return Bad(fmt::format("mark: {}", dir.error().error.message()));
  const auto tree = dir->down(name_in(s.tree()));
  if (!tree) return Bad(fmt::format("mark: {}", tree.error().error.message()));
  const std::string live = s.folder();
  const std::string marker = name_in(s.marker());
  if (auto ec = step(hook, Step::Mark,
                     [&] { return code(dir->write(marker, "", files::Access::Shared)); })) {
    return Bad(fmt::format("mark: {}", ec.message()));
  }
  bool exchanged = false;
  const bool replacing = TRY(present(addons, s.live()));
  // The program's readers of the addon folders hold the AddOns folder's lock
  // while they read (read_lock): none is halfway through the folder that
  // goes, which the recovery then empties, and none looks between two renames.
  const UniqueFd held = lock_addons(s.addons(), LOCK_EX);
  if (replacing) {
    // One step: a reader never finds the live folder missing. Both folders
    // change their parent, so both must be writable by their owner.
    let_move_at(addons.fd(), live.c_str());
    const std::error_code ec =
        step(hook, Step::Exchange, [&] { return code(tree->move_to(live, addons, live, true)); });
    if (ec && !cannot_exchange(ec)) {
      return Bad(fmt::format("move the new {} in: {}", s.folder(), ec.message()));
    }
    exchanged = !ec;
  }
  if (!exchanged) {
    if (replacing) {
      if (auto ec = step(hook, Step::LiveAside,
                         [&] { return move_folder(addons, s.live(), *dir, s.old()); })) {
        return Bad(fmt::format("move {} aside: {}", s.folder(), ec.message()));
      }
    }
    if (auto ec =
            step(hook, Step::NewIn, [&] { return code(tree->move_to(live, addons, live)); })) {
      return Bad(fmt::format("move the new {} in: {}", s.folder(), ec.message()));
    }
  }
  if (auto ec = step(hook, Step::Unmark, [&] { return code(dir->remove(marker)); })) {
    diag::say("addons: unmark {}: {}", s.marker().string(), ec.message());
  }
  // The tree reached the disk before the moves; now the entries the moves
  // changed do: the AddOns folder's first, then those of the staging
  // folders that took the previous version or gave up the new one.
  flush(addons.fd(), s.addons());
  if (!exchanged && replacing) flush(dir->fd(), s.dir());
  flush(tree->fd(), s.tree());
  if (hook) hook(Step::Swapped);
  return {};
}

namespace {

Checked<void> recover_staging(const Staging& s, const files::Held& addons, const StepHook& hook) {
  const Found found = TRY(look(addons, s.dir()));
  if (found == Found::Nothing) return {};

  if (found == Found::Folder) {
    // Held from here on: a folder renamed away and a link put in its place
    // meanwhile is not followed.
    const auto dir = down(addons, s.dir());
    // What is on disk decides, not the marker: old exists only once a swap
    // began, and a power cut may have lost the marker.
    if (dir && TRY(present(*dir, s.old()))) {
      bool live = TRY(present(addons, s.live()));
      const auto tree = down(*dir, s.tree());
      if (live && tree && TRY(present(*tree, s.staged()))) {
        if (auto ec = step(hook, Step::StrayAside, [&] {
              remove_tree_at(dir->fd(), name_in(s.stray()).c_str());
              return move_folder(addons, s.live(), *dir, s.stray());
            })) {
          return Bad(fmt::format("move the stray {} aside: {}; kept {}", s.folder(), ec.message(),
                                 s.dir().string()));
        }
        live = false;
      }
      if (!live) {
        if (auto ec = step(hook, Step::PutBack,
                           [&] { return move_folder(*dir, s.old(), addons, s.live()); })) {
          return Bad(
              fmt::format("put back {}: {}; kept {}", s.folder(), ec.message(), s.dir().string()));
        }
        diag::say("addons: put back the earlier {}", s.folder());
      }
    }
  }

  // A link or a file in the staging folder's place goes itself; whatever it
  // leads to is never touched.
  std::error_code ec = step(hook, Step::Remove, [&] {
    // Whatever depth a tree in it has (one left by an earlier version
    // too), its removal holds only a few folders open.
    return remove_tree_at(addons.fd(), name_in(s.dir()).c_str());
  });
  if (ec && TRY(present(addons, s.dir()))) {
    // All that is left is to be discarded: under a name of its own it
    // waits for a later recovery, and the next install starts afresh.
    const auto aside = put_aside(s, addons, hook);
    if (!aside) return Bad(fmt::format("couldn't remove {}: {}", s.dir().string(), ec.message()));
    diag::say("addons: couldn't remove {}: {}; moved it to {}", s.dir().string(), ec.message(),
              aside->string());
  }
  return {};
}

}  // namespace

Checked<void> recover(const Staging& s, const StepHook& hook) {
  if (!is_staging_dir(s)) {
    return Bad(fmt::format("refusing to remove {}: not a staging folder", s.dir().string()));
  }
  auto addons = files::Held::any(s.addons());
  if (!addons) {
    // Without an AddOns folder there is nothing to recover.
    if (addons.error() == std::errc::no_such_file_or_directory ||
        addons.error() == std::errc::not_a_directory)
      return {};
    return Bad(fmt::format("{}: {}", s.addons().string(), addons.error().message()));
  }
  auto done = recover_staging(s, *addons, hook);
  remove_discarded(s, *addons);
  return done;
}

}  // namespace addons

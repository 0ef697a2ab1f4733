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
#include "text/text.h"

namespace addons {

namespace {

std::error_code last_error() {
  return {errno, std::system_category()};
}

// Runs one step, unless the hook fails it first.
template <class Op>
std::error_code step(const StepHook& hook, Step s, Op op) {
  if (hook) {
    if (const std::error_code ec = hook(s)) return ec;
  }
  return op();
}

std::error_code rename_path(const fs::path& from, const fs::path& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code() : last_error();
}

std::error_code exchange_paths(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0
             ? std::error_code()
             : last_error();
}

// What a file system (or a kernel) answers for an exchange it cannot do.
bool cannot_exchange(std::error_code ec) {
  return ec == std::errc::invalid_argument || ec == std::errc::function_not_supported ||
         ec == std::errc::operation_not_supported;
}

// What is at a path, links not followed.
enum class Found { Nothing, Folder, Other };

Checked<Found> look(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? Found::Folder : Found::Other;
  if (errno == ENOENT || errno == ENOTDIR) return Found::Nothing;
  return Bad(fmt::format("couldn't look at {}: {}", p.string(), last_error().message()));
}

Checked<bool> present(const fs::path& p) {
  return TRY(look(p)) != Found::Nothing;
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
std::error_code move_folder(const fs::path& from, const fs::path& to) {
  let_move(from);
  return rename_path(from, to);
}

// The staging folder, which could not be removed, under the first
// discarded name that is free (the install lock keeps others away).
Checked<fs::path> put_aside(const Staging& s, const StepHook& hook) {
  constexpr unsigned TRIES = 1000;
  for (unsigned n = 1; n <= TRIES; ++n) {
    const fs::path to = s.discarded(n);
    if (TRY(present(to))) continue;
    if (auto ec = step(hook, Step::PutAside, [&] { return rename_path(s.dir(), to); })) {
      return Bad(ec.message());
    }
    return to;
  }
  return Bad(std::make_error_code(std::errc::file_exists).message());
}

// Another attempt at the folders earlier recoveries could not remove; what
// still cannot go waits for the next one.
void remove_discarded(const Staging& s) {
  const std::string prefix = s.discarded_prefix();
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(s.addons(), ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(prefix)) found.push_back(it->path());
  }
  for (const fs::path& p : found) remove_tree(p);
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
  const fs::path marker = s.marker();
  if (auto ec = step(hook, Step::Mark, [&] {
        const int fd =
            ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) return last_error();
        ::close(fd);
        return std::error_code();
      })) {
    return Bad(fmt::format("mark: {}", ec.message()));
  }
  bool exchanged = false;
  const bool replacing = TRY(present(s.live()));
  // The program's readers of the addon folders hold the AddOns folder's lock
  // while they read (read_lock): none is halfway through the folder that
  // goes, which the recovery then empties, and none looks between two renames.
  const UniqueFd held = lock_addons(s.addons(), LOCK_EX);
  if (replacing) {
    // One step: a reader never finds the live folder missing. Both folders
    // change their parent, so both must be writable by their owner.
    let_move(s.live());
    const std::error_code ec =
        step(hook, Step::Exchange, [&] { return exchange_paths(s.staged(), s.live()); });
    if (ec && !cannot_exchange(ec)) {
      return Bad(fmt::format("move the new {} in: {}", s.folder(), ec.message()));
    }
    exchanged = !ec;
  }
  if (!exchanged) {
    if (replacing) {
      if (auto ec = step(hook, Step::LiveAside, [&] { return move_folder(s.live(), s.old()); })) {
        return Bad(fmt::format("move {} aside: {}", s.folder(), ec.message()));
      }
    }
    if (auto ec = step(hook, Step::NewIn, [&] { return rename_path(s.staged(), s.live()); })) {
      return Bad(fmt::format("move the new {} in: {}", s.folder(), ec.message()));
    }
  }
  if (auto ec = step(hook, Step::Unmark, [&] {
        return ::unlink(marker.c_str()) == 0 ? std::error_code() : last_error();
      })) {
    diag::say("addons: unmark {}: {}", marker.string(), ec.message());
  }
  // The tree reached the disk before the moves; now the entries the moves
  // changed do: the AddOns folder's first, then those of the staging
  // folders that took the previous version or gave up the new one.
  flush_folder(s.addons());
  if (!exchanged && replacing) flush_folder(s.dir());
  flush_folder(s.tree());
  if (hook) hook(Step::Swapped);
  return {};
}

namespace {

Checked<void> recover_staging(const Staging& s, const StepHook& hook) {
  const Found found = TRY(look(s.dir()));
  if (found == Found::Nothing) return {};

  if (found == Found::Folder) {
    // What is on disk decides, not the marker: old exists only once a swap
    // began, and a power cut may have lost the marker.
    if (TRY(present(s.old()))) {
      bool live = TRY(present(s.live()));
      if (live && TRY(present(s.staged()))) {
        if (auto ec = step(hook, Step::StrayAside, [&] {
              remove_tree(s.stray());
              return move_folder(s.live(), s.stray());
            })) {
          return Bad(fmt::format("move the stray {} aside: {}; kept {}", s.folder(), ec.message(),
                                 s.dir().string()));
        }
        live = false;
      }
      if (!live) {
        if (auto ec = step(hook, Step::PutBack, [&] { return move_folder(s.old(), s.live()); })) {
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
    return remove_tree(s.dir());
  });
  if (ec && TRY(present(s.dir()))) {
    // All that is left is to be discarded: under a name of its own it
    // waits for a later recovery, and the next install starts afresh.
    const auto aside = put_aside(s, hook);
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
  auto done = recover_staging(s, hook);
  remove_discarded(s);
  return done;
}

}  // namespace addons

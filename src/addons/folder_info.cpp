#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "addons/addons.h"
#include "addons/staging.h"
#include "common/fd.h"
#include "text/text.h"

namespace addons {

fs::path addons_dir(const fs::path& client) {
  return client / "Interface" / "AddOns";
}

namespace {

// How much of a .toc is read looking for its version line. The line sits
// among the "##" lines at the top; the largest real .toc files, listing
// hundreds of files below them, stay far under this.
constexpr size_t TOC_CAP = size_t{64} << 10;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The table-of-contents file of the folder open at `dir`: the first name
// in byte order, so the choice is the same on every file system, that is
// a regular file (links followed). Found but not openable: an empty fd.
std::optional<UniqueFd> toc_file(int dir, std::string_view folder) {
  const int copy = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::nullopt;
  std::unique_ptr<DIR, DirCloser> stream(::fdopendir(copy));
  if (!stream) {
    ::close(copy);
    return std::nullopt;
  }
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(stream.get())) {
    const std::string_view name = e->d_name;
    if (name.starts_with(folder) && name.ends_with(".toc") && text::is_valid_utf8(name)) {
      names.emplace_back(name);
    }
  }
  std::ranges::sort(names);
  for (const std::string& name : names) {
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
    // Not blocking: whatever took the file's place since cannot stall us.
    UniqueFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd && (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))) fd.reset();
    return fd;
  }
  return std::nullopt;
}

// The version of one line, when it is the version line.
std::optional<std::string_view> version_line(std::string_view line) {
  constexpr std::string_view prefix = "## Version:";
  constexpr std::string_view bom = "\xEF\xBB\xBF";
  line = text::trim(line);
  while (line.starts_with(bom)) line.remove_prefix(bom.size());
  if (!line.starts_with(prefix)) return std::nullopt;
  return text::trim(line.substr(prefix.size()));
}

// Reads the .toc line by line up to its first version line, and no
// further than the cap. A file that cannot be read, or whose lines up to
// that one are not UTF-8, has no version.
std::optional<std::string> version_of(int fd) {
  std::string text;
  size_t line_start = 0;
  bool at_end = false;
  while (!at_end) {
    const size_t room = TOC_CAP - text.size();
    if (room == 0) return std::nullopt;
    const size_t had = text.size();
    text.resize(had + std::min<size_t>(room, 4096));
    const ssize_t n = ::read(fd, text.data() + had, text.size() - had);
    if (n < 0 && errno == EINTR) {
      text.resize(had);
      continue;
    }
    if (n < 0) return std::nullopt;
    text.resize(had + static_cast<size_t>(n));
    at_end = n == 0;
    for (;;) {
      size_t end = text.find('\n', line_start);
      if (end == std::string::npos) {
        if (!at_end || line_start == text.size()) break;
        end = text.size();
      }
      const std::string_view line(text.data() + line_start, end - line_start);
      if (!text::is_valid_utf8(line)) return std::nullopt;
      if (const auto v = version_line(line)) {
        if (v->empty()) return std::nullopt;
        return std::string(*v);
      }
      line_start = end + 1;
      if (line_start > text.size()) break;
    }
  }
  return std::nullopt;
}

}  // namespace

AddonInfo folder_info_at(int dir, std::string_view folder) {
  auto toc = toc_file(dir, folder);
  if (!toc) return {};
  return {.installed = true, .version = *toc ? version_of(toc->get()) : std::nullopt};
}

namespace {

// One reading of an addon folder through one descriptor, and whether the
// path still named that folder once it was done.
struct Reading {
  AddonInfo info;
  bool settled = false;
};

Reading read_folder(const fs::path& path, std::string_view folder) {
  const UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return {.settled = errno == ENOENT || errno == ENOTDIR};
  Reading r{.info = folder_info_at(dir.get(), folder)};
  struct stat read {};
  struct stat now {};
  r.settled = ::fstat(dir.get(), &read) == 0 && ::stat(path.c_str(), &now) == 0 &&
              read.st_dev == now.st_dev && read.st_ino == now.st_ino;
  return r;
}

}  // namespace

UniqueFd read_lock(const fs::path& client) {
  return lock_addons(addons_dir(client), LOCK_SH);
}

AddonInfo info(const fs::path& client, std::string_view folder) {
  const fs::path live = addons_dir(client) / folder;
  Reading last;
  // Under the lock no swap of ours runs. The folder is looked at again when
  // something else changed it meanwhile (another program, or no lock to be
  // had).
  for (int look = 0; look < 5; ++look) {
    const UniqueFd held = read_lock(client);
    last = read_folder(live, folder);
    if (last.settled) break;
  }
  return last.info;
}

AddonInfo folder_info(const fs::path& path, std::string_view folder) {
  const UniqueFd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return {};
  return folder_info_at(dir.get(), folder);
}

void write(json::Writer& out, const AddonInfo& info) {
  out.begin_object().key("installed").value(info.installed).key("version").value(info.version);
  out.end_object();
}

}  // namespace addons

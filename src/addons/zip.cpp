#include "addons/zip.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>

#include "common/fd.h"
#include "common/saturate.h"
#include "files/files.h"
#include "text/text.h"

namespace addons {

namespace {

// The symbolic-link file type of a Unix mode.
constexpr uint32_t LINK_TYPE = 0120000;
constexpr size_t COPY_BUFFER = size_t{64} << 10;

struct FileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, FileClose>;

std::string zip_text(zip_t* archive) {
  return zip_strerror(archive);
}

std::string errno_text() {
  return std::error_code(errno, std::system_category()).message();
}

// The folders of `parts` made under `root` (a folder descriptor), one
// component at a time: an existing folder is used, anything else (a file,
// a link) fails with the system's text. Returns the deepest folder.
Checked<UniqueFd> make_folders(int root, std::span<const std::string> parts) {
  UniqueFd here(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!here) return Bad(errno_text());
  for (const auto& part : parts) {
    if (::mkdirat(here.get(), part.c_str(), 0777) != 0 && errno != EEXIST) {
      return Bad(errno_text());
    }
    UniqueFd next(
        ::openat(here.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return Bad(errno_text());
    here = std::move(next);
  }
  return here;
}

}  // namespace

void Zip::Discard::operator()(zip_t* archive) const {
  zip_discard(archive);
}

Checked<Zip> Zip::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // Read in place: the source neither copies nor frees the bytes.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Bad(std::move(text));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Bad(std::move(text));
  }
  zip_error_fini(&error);
  return Zip(archive);
}

uint64_t Zip::entries() const {
  const zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

Checked<std::vector<Planned>> check_archive(const Zip& zip, const KnownAddon& row,
                                            const Limits& limits) {
  const uint64_t count = zip.entries();
  if (count > limits.entries) return Bad(fmt::format("zip: {} entries", count));
  std::vector<Planned> plan;
  plan.reserve(count);
  uint64_t declared = 0;
  for (uint64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(zip.get(), i, ZIP_FL_ENC_RAW, &st) != 0 || (st.valid & ZIP_STAT_NAME) == 0 ||
        (st.valid & ZIP_STAT_SIZE) == 0) {
      return Bad(fmt::format("zip: {}", zip_text(zip.get())));
    }
    const std::string_view name = st.name;
    auto parts = safe_parts(name);
    if (!parts) return Bad(fmt::format("zip: unsafe path {}", text::quoted(name)));
    if ((*parts)[0] != row.folder) {
      return Bad(fmt::format("zip: {} is outside {}", text::quoted(name), row.folder));
    }
    const bool folder = name.ends_with('/') || name.ends_with('\\');
    if (parts->size() == 1 && !folder) {
      return Bad(fmt::format("zip: {} is a file, not the folder", text::quoted(name)));
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip.get(), i, 0, &opsys, &attributes) != 0) {
      return Bad(fmt::format("zip: {}", zip_text(zip.get())));
    }
    if (opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & LINK_TYPE) == LINK_TYPE) {
      return Bad(fmt::format("zip: {} is a link", text::quoted(name)));
    }
    declared = sat::add(declared, static_cast<uint64_t>(st.size));
    plan.push_back({.index = i, .parts = std::move(*parts), .folder = folder});
  }
  if (declared > limits.declared) return Bad(fmt::format("zip: unpacks to {} bytes", declared));
  return plan;
}

Checked<void> unpack(const Zip& zip, std::span<const Planned> plan, const fs::path& tree,
                     const Limits& limits) {
  const UniqueFd root(::open(tree.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return Bad(fmt::format("unpack: {}: {}", tree.string(), errno_text()));
  std::string buffer(COPY_BUFFER, '\0');
  uint64_t written = 0;
  // Entries of one folder usually follow each other: keep its descriptor.
  std::vector<std::string> open_parts;
  UniqueFd open_folder;

  for (const Planned& entry : plan) {
    if (entry.folder) {
      if (auto made = make_folders(root.get(), entry.parts); !made) {
        return Bad(fmt::format("unpack: {}: {}", joined_parts(entry.parts), made.error().text));
      }
      continue;
    }
    ZipFile file(zip_fopen_index(zip.get(), entry.index, 0));
    if (!file) return Bad(fmt::format("zip: {}", zip_text(zip.get())));

    const std::span<const std::string> parents(entry.parts.data(), entry.parts.size() - 1);
    if (!open_folder || !std::ranges::equal(parents, open_parts)) {
      auto made = make_folders(root.get(), parents);
      if (!made) {
        return Bad(fmt::format("unpack: {}: {}", joined_parts(entry.parts), made.error().text));
      }
      open_folder = std::move(*made);
      open_parts.assign(parents.begin(), parents.end());
    }
    const std::string& name = entry.parts.back();
    const UniqueFd out(::openat(open_folder.get(), name.c_str(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!out) return Bad(fmt::format("unpack: {}: {}", joined_parts(entry.parts), errno_text()));

    // One byte past the limit is enough to know the archive lied.
    const uint64_t allowed = sat::add(limits.written, uint64_t{1}) - written;
    uint64_t copied = 0;
    while (copied < allowed) {
      const uint64_t want = std::min<uint64_t>(buffer.size(), allowed - copied);
      const zip_int64_t n = zip_fread(file.get(), buffer.data(), want);
      if (n < 0) {
        return Bad(fmt::format("unpack: {}: {}", joined_parts(entry.parts),
                               zip_file_strerror(file.get())));
      }
      if (n == 0) break;
      const std::string_view block(buffer.data(), static_cast<size_t>(n));
      if (auto w = files::write_all(out.get(), block); !w) {
        return Bad(fmt::format("unpack: {}: {}", joined_parts(entry.parts), w.error().message()));
      }
      copied += static_cast<uint64_t>(n);
    }
    written += copied;
    if (written > limits.written) return Bad("zip: unpacks to too much");
  }
  return {};
}

}  // namespace addons

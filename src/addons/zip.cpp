/*
 * Opens a zip held in memory, turns its entries into a plan and writes that plan to disk. The
 * check pass only reads the archive's directory and hands on each entry's index with its cleaned
 * path; the unpacking opens entries by that index, so it needs the plan made from the same
 * archive. Sizes are limited twice, first as the archive declares them and then as bytes are read,
 * because the declared ones need not be true. Both passes stop at the first entry they refuse, so
 * a failed unpacking may already have made files.
 */
#include "addons/zip.h"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>

#include "common/saturate.h"
#include "files/files.h"
#include "text/text.h"

namespace addons {

namespace {

// The symbolic-link file type of a Unix mode.
constexpr uint32_t LINK_TYPE = 0120000;
// The most that one read takes, 65,536 bytes, so memory use does not grow with the size of an
// entry.
constexpr size_t COPY_BUFFER = size_t{64} << 10;

struct FileClose {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipFile = std::unique_ptr<zip_file_t, FileClose>;

// Copied at once, because the text belongs to the archive and a later error can replace it.
std::string zip_text(zip_t* archive) {
  return zip_strerror(archive);
}

}  // namespace

// Frees the archive without writing changes back, and with it the source it took over in open().
void Zip::Discard::operator()(zip_t* archive) const {
  zip_discard(archive);
}

Checked<Zip> Zip::open(std::string_view bytes) {
  zip_error_t error;
  zip_error_init(&error);
  // Read in place: the source neither copies nor frees the bytes.
  zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (source == nullptr) {
    // The text belongs to the error, so it is copied before zip_error_fini frees it.
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Bad(std::move(text));
  }
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    // Only a successful open takes the source over; after a failed one it is still ours to free.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return Bad(std::move(text));
  }
  zip_error_fini(&error);
  return Zip(archive);
}

// libzip answers -1 for a null archive, such as that of a Zip moved from, which counts as no
// entries.
uint64_t Zip::entries() const {
  const zip_int64_t n = zip_get_num_entries(archive_.get(), 0);
  return n < 0 ? 0 : static_cast<uint64_t>(n);
}

Checked<std::vector<Planned>> check_archive(const Zip& zip, const KnownAddon& row,
                                            const Limits& limits) {
  const uint64_t count = zip.entries();
  // Comes before the reserve below, so the archive's own count cannot ask for more memory than the
  // limit allows.
  if (count > limits.entries) return Bad(fmt::format("zip: {} entries", count));
  std::vector<Planned> plan;
  // Never grown past this: the cost holds views of the planned paths.
  plan.reserve(count);
  TreeCost cost;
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
    // With the folder "Foo", an entry "Foo/" passes and a plain "Foo" is refused, as it would put
    // a file where the folder belongs.
    if (parts->size() == 1 && !folder) {
      return Bad(fmt::format("zip: {} is a file, not the folder", text::quoted(name)));
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(zip.get(), i, 0, &opsys, &attributes) != 0) {
      return Bad(fmt::format("zip: {}", zip_text(zip.get())));
    }
    // For Unix entries the upper 16 bits hold the mode. A link's 0120777 masked with 0120000
    // leaves 0120000; a regular file's 0100644 leaves only 0100000 and passes.
    if (opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & LINK_TYPE) == LINK_TYPE) {
      return Bad(fmt::format("zip: {} is a link", text::quoted(name)));
    }
    // Refused before anything is written: a tree that deep could not even
    // be removed one open folder per level.
    if (parts->size() > limits.parts) {
      return Bad(fmt::format("zip: {} is nested too deeply", text::quoted(name)));
    }
    const Planned& planned =
        plan.emplace_back(Planned{.index = i, .path = joined_parts(*parts), .folder = folder});
    // Every folder the unpacking makes counts, named by an entry or only by
    // the paths in it: a small archive of deep paths on branches of their
    // own would otherwise make folders by the hundred thousand.
    if (folder) {
      cost.folder(planned.path);
    } else {
      cost.file(planned.path, static_cast<uint64_t>(st.size));
    }
    if (cost.made() > limits.entries) {
      return Bad(fmt::format("zip: more than {} files and folders", limits.entries));
    }
  }
  if (cost.bytes() > limits.declared) {
    return Bad(fmt::format("zip: unpacks to {} bytes", cost.bytes()));
  }
  return plan;
}

Checked<void> unpack(const Zip& zip, std::span<const Planned> plan, const fs::path& tree,
                     const Limits& limits) {
  auto writer = TreeWriter::open(tree, limits.durable);
  if (!writer) return Bad(fmt::format("unpack: {}: {}", tree.string(), writer.error().message()));
  return unpack(zip, plan, std::move(*writer), limits);
}

// Takes the writer over, so the caller cannot go on using it. finish() runs only when the whole
// plan has been written.
Checked<void> unpack(const Zip& zip, std::span<const Planned> plan, TreeWriter tree,
                     const Limits& limits) {
  TreeWriter* writer = &tree;
  std::string buffer(COPY_BUFFER, '\0');
  uint64_t written = 0;

  for (const Planned& entry : plan) {
    const auto parts = split_parts(entry.path);
    if (entry.folder) {
      if (const auto ec = writer->folder(parts)) {
        return Bad(fmt::format("unpack: {}: {}", entry.path, ec.message()));
      }
      continue;
    }
    // The entry is opened before its target is created, so one that cannot be opened leaves no
    // empty file.
    ZipFile file(zip_fopen_index(zip.get(), entry.index, 0));
    if (!file) return Bad(fmt::format("zip: {}", zip_text(zip.get())));
    auto out = writer->create(parts, false);
    if (!out) return Bad(fmt::format("unpack: {}: {}", entry.path, out.error().message()));

    // One byte past the limit is enough to know the archive lied. The
    // folders made so far take their share.
    const uint64_t used = sat::add(written, writer->folders_made() * FOLDER_COST);
    if (used > limits.written) return Bad("zip: unpacks to too much");
    // Cannot wrap, since `used` is at most the limit here. With a limit of 100 and 90 used, 11
    // bytes are allowed: an entry of 10 passes, and an eleventh byte makes 101 and is refused
    // below.
    const uint64_t allowed = sat::add(limits.written, uint64_t{1}) - used;
    uint64_t copied = 0;
    while (copied < allowed) {
      const uint64_t want = std::min<uint64_t>(buffer.size(), allowed - copied);
      const zip_int64_t n = zip_fread(file.get(), buffer.data(), want);
      if (n < 0) {
        return Bad(fmt::format("unpack: {}: {}", entry.path, zip_file_strerror(file.get())));
      }
      if (n == 0) break;
      const std::string_view block(buffer.data(), static_cast<size_t>(n));
      if (auto w = files::write_all(out->get(), block); !w) {
        return Bad(fmt::format("unpack: {}: {}", entry.path, w.error().message()));
      }
      copied += static_cast<uint64_t>(n);
    }
    written += copied;
    if (sat::add(used, copied) > limits.written) return Bad("zip: unpacks to too much");
    // Reached only by a file read to its end within the limit; the early returns above leave
    // theirs unsealed.
    if (const auto ec = writer->seal(std::move(*out))) {
      return Bad(fmt::format("unpack: {}: {}", entry.path, ec.message()));
    }
  }
  if (const auto ec = writer->finish()) return Bad(fmt::format("unpack: {}", ec.message()));
  return {};
}

}  // namespace addons

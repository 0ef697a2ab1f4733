#pragma once
// Zip archives made by libzip, deflated as archivers make them, beside the
// raw writer of tests/support for the ones no archiver makes.
#include <zip.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace addons_test {

// Entries by name; a name ending with "/" is a folder entry.
inline std::string libzip_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* out = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (out == nullptr) throw std::runtime_error("zip_source_buffer_create");
  zip_source_keep(out);  // read back after the archive is closed
  zip_t* archive = zip_open_from_source(out, ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open_from_source");
  for (const auto& [name, content] : files) {
    if (name.ends_with('/')) {
      if (zip_dir_add(archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("dir");
      continue;
    }
    zip_source_t* data = zip_source_buffer(archive, content.data(), content.size(), 0);
    const zip_int64_t index = zip_file_add(archive, name.c_str(), data, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add");
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 9);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close");
  std::string bytes;
  zip_stat_t st;
  if (zip_source_stat(out, &st) != 0 || zip_source_open(out) != 0) {
    throw std::runtime_error("zip_source_open");
  }
  bytes.resize(st.size);
  const zip_int64_t n = zip_source_read(out, bytes.data(), bytes.size());
  zip_source_close(out);
  zip_source_free(out);
  if (n != static_cast<zip_int64_t>(bytes.size())) throw std::runtime_error("zip_source_read");
  zip_error_fini(&error);
  return bytes;
}

}  // namespace addons_test

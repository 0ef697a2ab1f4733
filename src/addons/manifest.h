#pragma once
// The addon manifest the maker publishes: for each addon its current
// version and where its files are. Read strictly; an entry is only judged
// against its catalogue row when it is about to be installed.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "addons/addons.h"
#include "addons/catalogue.h"
#include "common/result.h"

namespace addons {

// The largest addon zip an entry may promise (200 MiB).
inline constexpr uint64_t MAX_ZIP_SIZE = 209'715'200;

// Where the per-file listing of a version lives.
struct FileList {
  std::string url;
  std::string sha256;
  uint64_t size = 0;
  friend bool operator==(const FileList&, const FileList&) = default;
};

struct Entry {
  std::string id;
  std::string version;
  std::string url;  // the whole zip
  std::string sha256;
  uint64_t size = 0;
  std::vector<std::string> folders;
  std::optional<FileList> files;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Manifest {
  std::vector<Entry> addons;
  Features features;
  friend bool operator==(const Manifest&, const Manifest&) = default;

  // The first entry with that id, or none.
  const Entry* entry(std::string_view id) const;
};

// Reads a manifest document. Keys it does not know are ignored; a repeated
// key, a missing required key or a value of the wrong type (null for
// `features` or a switch, anything but a whole number from 0 to 2^63 - 1 for
// a size) makes the whole document unreadable.
Checked<Manifest> parse_manifest(std::string_view body);

// Whether `entry` may be installed for `row`; the error names the first
// thing wrong, beginning with the row's id.
Checked<void> check_entry(const KnownAddon& row, const Entry& entry);

}  // namespace addons

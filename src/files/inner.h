#pragma once
// What the file helpers share among themselves: reading and listing from
// a descriptor, whichever way it was opened.
#include <expected>
#include <string>
#include <system_error>
#include <vector>

#include "files/files.h"

namespace files {

// Opens `name` in the folder `dir` (AT_FDCWD: the working folder) to read
// it whole, with the extra open `flags` (O_NOFOLLOW below the data folder).
std::expected<OpenedFile, std::error_code> open_to_read_at(int dir, const char* name, int flags,
                                                           size_t cap);
std::expected<std::string, std::error_code> read_opened(OpenedFile file, size_t cap);

// The entries of the open folder `fd` (taken over), sorted by name.
std::expected<std::vector<DirEntry>, std::error_code> list_open(UniqueFd fd, const fs::path& folder,
                                                                Links links);

}  // namespace files

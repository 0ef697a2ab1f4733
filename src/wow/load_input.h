#pragma once
// The bytes of a tracker file for one parse, mapped instead of copied: a
// tracker file runs to tens of megabytes, and reading it into a fresh buffer
// costs a copy and a page fault per page on every reload. The parsed tree
// keeps copies of what it needs, so the mapping goes as soon as the parse is
// done.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

#include "files/files.h"

namespace wow {

// Whether the bytes a reader saw were the file's whole content. The game may
// rewrite a file in place while it is read; the pages that its new length
// cut off then read as zeros instead of stopping the process, and the read
// counts as torn.
enum class Read { Whole, Torn };

// Calls `use` with the content of the regular file at `path` (symbolic links
// followed), on the calling thread. A small file is read into a buffer the
// thread keeps for the next one, so `use` must not read another file this
// way while it runs. Refuses what files::read_all refuses,
// with the same errors: a folder, a pipe or device, a file over `cap`.
std::expected<Read, std::error_code> read_mapped(const std::filesystem::path& path,
                                                 const std::function<void(std::string_view)>& use,
                                                 size_t cap = files::READ_CAP);

}  // namespace wow

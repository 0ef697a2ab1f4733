#pragma once
// Addon trees on disk: a staged tree written with few open folders and
// made durable before it is swapped in, and the removal of any tree,
// however deep, with a fixed number of open folders.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/fd.h"
#include "common/result.h"

namespace addons {

namespace fs = std::filesystem;

// The most parts a path inside an addon may have, its own folder counted.
// Real addons nest a handful of levels (libraries inside libraries, media
// folders); 64 is far beyond them, and keeps the folders that writing a
// tree holds open (one per level) well inside the usual limit of 1,024
// descriptors of a process, as it keeps any tool that walks the tree
// level by level out of trouble.
inline constexpr size_t MAX_PARTS = 64;

// The parts of a path joined with slashes, empty parts and single dots
// left out.
std::vector<std::string_view> split_parts(std::string_view joined);

// Removes what `path` names: a file or a link itself, a folder with
// everything in it. At most three descriptors are open at any moment, so
// neither the depth of the tree nor the length of its paths matters. A
// folder that is moved while it is being removed stops the removal.
std::error_code remove_tree(const fs::path& path);

// Writes a tree below a root folder that exists. Folders are made on the
// way to each entry and kept open while the next entries stay inside them,
// so entries in archive order make each folder once; nothing is made or
// written through a link. Once finish() returned, the whole tree is on
// disk, its files' data and its folders' entries.
class TreeWriter {
 public:
  // `durable` false leaves the flushing to the system (measurements only).
  static std::expected<TreeWriter, std::error_code> open(const fs::path& root, bool durable = true);

  // Makes the folder named by `parts` (and its parents).
  std::error_code folder(std::span<const std::string_view> parts);
  // Creates the file named by `parts`, its parents made as needed; an
  // existing file is emptied, or, when `exclusive`, refused.
  std::expected<UniqueFd, std::error_code> create(std::span<const std::string_view> parts,
                                                  bool exclusive);
  // Sends a file that create() gave on its way to the disk and closes it.
  std::error_code seal(UniqueFd file) const;
  // Leaves every open folder and waits until the tree is on disk.
  std::error_code finish();

 private:
  struct Level {
    std::string name;
    UniqueFd fd;
  };
  TreeWriter(UniqueFd root, bool durable) : root_{"", std::move(root)}, durable_(durable) {}
  Level& here() { return open_.empty() ? root_ : open_.back(); }
  std::error_code enter(std::span<const std::string_view> parts);

  Level root_;
  std::vector<Level> open_;  // the folders below the root on the way in
  bool durable_;
};

}  // namespace addons

#pragma once
// Addon trees on disk: what a tree will cost before it is written, a
// staged tree written with few open folders and made durable before it is
// swapped in, and the removal of any tree, however deep, with a fixed
// number of open folders.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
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

// What a folder costs on disk (a block of the usual file systems), counted
// with the file sizes against the bytes a tree may take.
inline constexpr uint64_t FOLDER_COST = 4096;

// The parts of a path joined with slashes, empty parts and single dots
// left out.
std::vector<std::string_view> split_parts(std::string_view joined);

// What writing a set of paths makes: each file, and each folder once,
// whether an entry names it or only the paths inside it do. Paths are safe
// parts joined with slashes; the texts must outlive the count, which holds
// views of them.
class TreeCost {
 public:
  void file(std::string_view joined, uint64_t size);
  void folder(std::string_view joined);
  // Files and folders.
  uint64_t made() const { return files_ + folders_.size(); }
  // The files' sizes and FOLDER_COST for each folder, stopping at the
  // largest value instead of overflowing.
  uint64_t bytes() const;

 private:
  void folders_up_to(std::string_view folder);
  uint64_t files_ = 0;
  uint64_t sizes_ = 0;
  std::unordered_set<std::string_view> folders_;
};

// Removes the entry `name` of the folder open as `dir`: a file or a link
// itself, a folder with everything in it. At most three descriptors are
// open at any moment, so neither the depth of the tree nor the length of
// its paths matters. A folder that is moved while it is being removed
// stops the removal.
// Folders inside it that the owner may not write or read are given the
// owner's permissions first (never through a link), so a read-only folder
// in an addon does not stay behind. What another mount holds inside it (a
// file system, or a folder bound in) is never entered nor changed: the
// removal stops there with EXDEV and the tree stays.
std::error_code remove_tree_at(int dir, const char* name);

// Makes the folder `name` of the folder open as `dir` (not a link)
// writable by its owner, where it is not, so that it can be moved to
// another folder.
std::error_code let_move_at(int dir, const char* name);

// Sends one file or folder, open as `fd`, to the disk and waits for it.
std::error_code flush(int fd, const fs::path& path);
// Test seam: `watch` is called with the path of each file and folder that
// flush() sends to the disk, before it does, in order. Empty: nothing is
// watched. Set it only while no install runs.
void watch_flushes(std::function<void(const fs::path&)> watch);

// Writes a tree below a root folder that exists. Folders are made on the
// way to each entry and kept open while the next entries stay inside them,
// so entries in archive order make each folder once; nothing is made or
// written through a link. Once finish() returned, the whole tree is on
// disk, its files' data and its folders' entries: each file and then each
// folder is flushed, the deepest first, and nothing else on the file
// system is waited for.
class TreeWriter {
 public:
  // `durable` false leaves the flushing to the system (measurements only).
  static std::expected<TreeWriter, std::error_code> open(const fs::path& root, bool durable = true);
  // The same for the root folder open as `root` (its descriptor is
  // copied), whose path is `path`.
  static std::expected<TreeWriter, std::error_code> open_at(int root, fs::path path,
                                                            bool durable = true);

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
  // The folders made so far.
  uint64_t folders_made() const { return folders_made_; }

 private:
  struct Level {
    std::string name;
    UniqueFd fd;
  };
  TreeWriter(fs::path path, UniqueFd root, bool durable)
      : path_(std::move(path)), root_{"", std::move(root)}, durable_(durable) {}
  Level& here() { return open_.empty() ? root_ : open_.back(); }
  std::error_code enter(std::span<const std::string_view> parts);

  fs::path path_;
  Level root_;
  std::vector<Level> open_;  // the folders below the root on the way in
  bool durable_;
  uint64_t folders_made_ = 0;
};

}  // namespace addons

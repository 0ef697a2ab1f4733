#pragma once
// The delivery state kept parsed in memory between collector passes. The
// pass is the only writer of the state file, under the run lock; a state it
// leaves here stands for the file for as long as the file is that same one
// (its size, times and inode), so the next pass need not read and parse a
// file that holds every row ever accepted.
//
// Beside it, the clean marks: the addon files whose every part had no due
// row and no pending batch under its slot when measured against that state,
// each with the mark and the digest of the file the rows came from. While
// the state stays as it was and such a file keeps its mark or its bytes
// (the game writes every file again at each logout, mostly unchanged), the
// file has nothing to deliver: a tracker file need not be loaded at all,
// and a collector or search file's rows need not be looked up again.
//
// The marks are also written beside the state file, with the state file's
// own mark, so that the first pass after a start finds them while that
// state file is still the same one.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "common/result.h"
#include "sightings/row_memo.h"
#include "sightings/source.h"
#include "sightings/state.h"

namespace sightings {

namespace fs = std::filesystem;

// Addon file -> the version of it that was found clean.
using CleanMarks = std::map<fs::path, Origin>;

// The file beside the state file that keeps the clean marks.
inline constexpr std::string_view CLEAN_FILE = "sightings-clean.json";

// Whether `origin` is a version of its file found clean: the same mark, or
// the same bytes.
bool found_clean(const CleanMarks& clean, const Origin& origin);

// The digest an Origin keeps of a file's bytes.
std::string content_digest(std::string_view bytes);

// The state for a pass: the one kept in memory when the file is still the
// one it stands for (taken out of memory, not copied), else `open_state`.
Checked<State> take_state(const fs::path& archive);

// A look at the state without taking it: the kept one, or the file opened.
Checked<std::shared_ptr<const State>> view_state(const fs::path& archive);

// The clean marks that hold for the state file as it is now (kept in
// memory, or written beside it by an earlier process); none when the file
// changed since they were made.
CleanMarks clean_marks(const fs::path& archive);

// Keeps `state`, which must equal what the state file holds now (just
// saved, or opened and left unchanged), with the marks of the files and the
// row memos of the slots found with nothing due against it.
void keep_state(const fs::path& archive, State state, CleanMarks clean, RowMemos memos);

// The row memos kept with the state, taken out of memory, while the state
// file is still the one they were made against; none otherwise.
RowMemos take_row_memos(const fs::path& archive);

// Forgets what is kept in memory, as a new process starts with nothing.
void forget_kept();

}  // namespace sightings

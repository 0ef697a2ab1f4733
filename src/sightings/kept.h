#pragma once
// The delivery state kept parsed in memory between collector passes. The
// pass is the only writer of the state file, under the run lock; a state it
// leaves here stands for the file for as long as the file is that same one
// (its size, times and inode), so the next pass need not read and parse a
// file that holds every row ever accepted.
//
// Beside it, the clean marks: the addon files whose every part had no due
// row and no pending batch under its slot when measured against that state,
// each with the mark of the file the rows came from. While the state and
// such a file both stay as they were, the file has nothing to deliver: a
// tracker file need not be loaded at all, and a collector or search file's
// rows need not be looked up again.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

#include "common/result.h"
#include "sightings/source.h"
#include "sightings/state.h"

namespace sightings {

namespace fs = std::filesystem;

// Addon file -> the mark it had when it was found clean.
using CleanMarks = std::map<fs::path, FileMark>;

// The state for a pass: the one kept in memory when the file is still the
// one it stands for (taken out of memory, not copied), else `open_state`.
Checked<State> take_state(const fs::path& archive);

// A look at the state without taking it: the kept one, or the file opened.
Checked<std::shared_ptr<const State>> view_state(const fs::path& archive);

// The clean marks that hold for the state file as it is now; none when the
// file changed since they were made.
CleanMarks clean_marks(const fs::path& archive);

// Keeps `state`, which must equal what the state file holds now (just
// saved, or opened and left unchanged), with the marks found clean against
// it. `carry`: the file was not written since the state was taken, so the
// marks kept before still hold beside the fresh ones.
void keep_state(const fs::path& archive, State state, CleanMarks fresh, bool carry);

}  // namespace sightings

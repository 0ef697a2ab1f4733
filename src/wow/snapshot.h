#pragma once
// The daily snapshot of the tracker data: one gzip JSON file per account
// folder and UTC day under the archive folder, written when the data differs
// from the account's latest day file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "json/json.h"

namespace wow::snapshot {

namespace fs = std::filesystem;

// Hands the step to a background thread and returns at once. The step
// compares `value` with the latest day file of the account's folder
// (archive::account_folder of `root`, which is <data>/archive/addon: the
// folder is held from the data folder down and never reached through a
// link; in memory while that file is
// unchanged on disk) and, when they differ, writes
// {"account","savedAt","talvonDB"} to the day file of `now`. Steps of one
// account folder run one at a time; of the values waiting for a folder only
// the latest is written. `turn` orders the hand-overs: a value whose turn is
// older than one already handed in for the folder is dropped, so callers may
// hand over outside their own locks. Failures are printed as
// "archive {account}: {error}".
void submit(const fs::path& root, std::string account, json::Ptr value, uint64_t now,
            uint64_t turn);

// Waits until no step is waiting or running; false on the timeout.
bool settle(std::chrono::milliseconds timeout);

}  // namespace wow::snapshot

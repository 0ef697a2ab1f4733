#pragma once
// The daily snapshot of the tracker data: one gzip JSON file per account
// folder and UTC day under the archive folder, written when the data differs
// from the account's latest day file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "json/json.h"

namespace wow::snapshot {

namespace fs = std::filesystem;

// The account folder of `account` inside the archive folder `root`.
fs::path folder_of(const fs::path& root, std::string_view account);

// Hands the step to a background thread and returns at once. The step
// compares `value` with the latest day file of the account (in memory while
// that file is unchanged on disk) and, when they differ, writes
// {"account","savedAt","talvonDB"} to the day file of `now`. Steps of one
// account folder run one at a time, in the order handed in; of the values
// waiting for a folder only the latest is written. Failures are printed as
// "archive {account}: {error}".
void submit(const fs::path& root, std::string account, json::Ptr value, uint64_t now);

// Waits until no step is waiting or running; false on the timeout.
bool settle(std::chrono::milliseconds timeout);

}  // namespace wow::snapshot

#pragma once
// For tests only: a seam between each check and its act. The held-folder
// facility calls the hook with the path it is about to open, make, read,
// write, rename or delete, so that a test can put a link in a folder's place
// at every such moment and see that the act still lands where the check
// was made. Unset in the program.
#include <filesystem>
#include <functional>

namespace files::fault {

using Hook = std::function<void(const std::filesystem::path& about_to_act_on)>;

// Sets the hook (empty: none). Not for use while other threads act.
void set(Hook hook);

// Calls the hook when one is set.
void point(const std::filesystem::path& at);

// Makes stamps see change times as a file system that records them from the
// coarse clock does (a kernel or file system without fine times): whole
// clock steps, so that two changes within one step look alike here too.
void coarse_change_times(bool on);
bool coarse_change_times();

}  // namespace files::fault

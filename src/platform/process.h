#pragma once
// Starting another program of the system.

#include <string>
#include <vector>

namespace platform {

// Starts the program file at `path` (a full path, never searched, never passed through a
// shell) with these arguments, in a session of its own, and returns at once. False when it
// cannot be started (a missing file included). The started program is reaped when it ends.
bool StartProgram(const std::string& path, const std::vector<std::string>& args);

}  // namespace platform

#pragma once
// Well-known folders of the running program and of the user, as this desktop names them.

#include <string>

namespace platform {

// Folder of the running program file, with a trailing '/'. Computed once.
const std::string& ModuleFolder();

// $XDG_CONFIG_HOME, else ~/.config; no trailing '/'.
std::string ConfigHome();

// $XDG_DATA_HOME, else ~/.local/share; no trailing '/'. Empty when no home is known.
std::string DataHome();

// Creates the folder and its missing parents (mode 0700 for new ones).
// True when the path is a directory afterwards.
bool CreateFolderTree(const std::string& path);

}  // namespace platform

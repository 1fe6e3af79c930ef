#pragma once
// One subcommand group of the `lumora` tool. Each group lives in its own file.

#include <string>
#include <vector>

using CommandArgs = std::vector<std::string>;

// Exit codes shared by every subcommand.
enum : int {
    EXIT_OK = 0,
    EXIT_FAILED = 1,
    EXIT_USAGE = 2,
};

struct CommandGroup {
    const char* name;
    const char* usage;  // lines printed by `lumora help`
    int (*run)(const CommandArgs& args);  // args after the group's name
};

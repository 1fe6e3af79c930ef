#pragma once
// `lumora settings`: shows, sets and resets the stored settings record.

#include "Command.h"

constexpr const char* SETTINGS_COMMAND_USAGE =
    "  lumora settings show\n"
    "  lumora settings set NAME=VALUE...\n"
    "  lumora settings reset engine|panel|options\n";

int RunSettingsCommand(const CommandArgs& args);

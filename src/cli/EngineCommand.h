#pragma once
// `lumora start|stop|pause|state`: the protocol's messages to the running engine, for
// scripts and window-manager key bindings.

#include "Command.h"

constexpr const char* ENGINE_COMMAND_USAGE =
    "  lumora start|stop|pause|state         the running engine: record, stop, pause or resume, show\n"
    "                                        its state (idle, recording, paused, stopping)\n";

// No engine window to send to.
enum : int { EXIT_NO_ENGINE = 3 };

int RunStartCommand(const CommandArgs& args);
int RunStopCommand(const CommandArgs& args);
int RunPauseCommand(const CommandArgs& args);
int RunStateCommand(const CommandArgs& args);

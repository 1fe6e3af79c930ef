#pragma once
// `lumora strings`: reads texts from a strings file and checks it, for translators and tests.

#include "Command.h"

extern const char g_stringsUsage[];
int RunStringsCommand(const CommandArgs& args);

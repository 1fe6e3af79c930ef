#pragma once
// The name of a recording's output file.

#include "platform/local_clock.h"

#include <string>

// The folder (a '/' appended when missing; created with its parents when missing) plus the
// local time of one clock reading, as "<folder>YYYYMMDD_hhmm.<ext>", else the first free of
// "<folder>YYYYMMDD_hhmm_<n>.<ext>" for n = 1 .. 10. Empty when the folder cannot be made or
// all eleven names exist.
std::string BuildOutputFileName(const std::string& outputFolder, const std::string& extension,
                                const platform::LocalClock& clock);

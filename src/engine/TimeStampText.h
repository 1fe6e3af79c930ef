#pragma once
// The text of the time stamp overlay.

#include "platform/local_clock.h"

#include <string>

// Format 0: "2009/06/05"; 1: "09:05:03"; any other: "2009/06/05 09:05:03".
std::string FormatTimeStamp(int format, const platform::LocalTime& time);

#pragma once
// The local wall-clock time, to the second.

#include <functional>

namespace platform {

struct LocalTime {
    int year = 0;  // e.g. 2009
    int month = 0;  // 1..12
    int day = 0;  // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
};

LocalTime ReadLocalTime();

// The clock as a replaceable function, so tests can fix the time.
using LocalClock = std::function<LocalTime()>;

}  // namespace platform

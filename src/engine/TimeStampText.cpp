/*
 * Turns a local time into the overlay's date, time or date-and-time text for the given format
 * number.
 */
#include "TimeStampText.h"

#include <cstdio>

std::string FormatTimeStamp(int format, const platform::LocalTime& t)
{
    // snprintf cuts the text at 63 characters if the fields are out of their usual ranges.
    char text[64];
    if (format == 0)
        std::snprintf(text, sizeof text, "%4d/%02d/%02d", t.year, t.month, t.day);
    else if (format == 1)
        std::snprintf(text, sizeof text, "%02d:%02d:%02d", t.hour, t.minute, t.second);
    else
        std::snprintf(text, sizeof text, "%4d/%02d/%02d %02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                      t.second);
    return text;
}

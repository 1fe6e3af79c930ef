#pragma once
// Bringing another program's top-level window to the front, found by its exact title as the
// desktop shows it (the X window's name).

#include <string>

namespace platform {

// Asks the window manager to activate the window and raises it. False when no window of
// the display has the title or there is no display. Blocks for a few round trips.
bool ActivateWindowByTitle(const std::string& title);

}  // namespace platform

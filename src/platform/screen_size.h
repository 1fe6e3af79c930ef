#pragma once
// The size of the primary screen, as programs need it for their default settings.

namespace platform {

struct ScreenDimensions {
    int width = 0;
    int height = 0;
};

// The RandR primary output's size, else the root window's; 0 x 0 when no display is
// reachable. Opens and closes its own X connection; call it from any one thread.
ScreenDimensions ScreenSize();

}  // namespace platform

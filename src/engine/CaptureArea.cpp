/*
 * Picks the rectangle to copy: the whole screen from 0,0, or the settings' custom rectangle when
 * screenArea is 0.
 */
#include "CaptureArea.h"

std::optional<CaptureArea> ComputeCaptureArea(const SettingRecord& settings, platform::ScreenDimensions screen)
{
    int64_t x0 = 0;
    int64_t y0 = 0;
    int64_t width = screen.width;
    int64_t height = screen.height;
    if (settings.screenArea == 0) {
        const RECT& r = settings.customRect;
        x0 = r.left;
        y0 = r.top;
        // The subtraction is done in 64 bits so it cannot overflow: right 1920 and left -10 give a
        // width of 1930.
        width = int64_t{r.right} - r.left;
        height = int64_t{r.bottom} - r.top;
    }
    // A rectangle with right <= left or bottom <= top gives a side below 1 and is refused.
    if (width < 1 || height < 1 || width > MAX_CAPTURE_SIDE || height > MAX_CAPTURE_SIDE)
        return std::nullopt;
    return CaptureArea{static_cast<int>(x0), static_cast<int>(y0), static_cast<int>(width), static_cast<int>(height)};
}

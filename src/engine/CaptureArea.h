#pragma once
// The part of the screen that a recording copies.

#include "common/SettingRecord.h"
#include "platform/screen.h"

#include <optional>

// Larger sides are refused: a rectangle from the settings must not make a picture of
// gigabytes (8192 x 8192 x 4 bytes is 256 MiB).
constexpr int MAX_CAPTURE_SIDE = 8192;

struct CaptureArea {
    int x0 = 0;
    int y0 = 0;
    int width = 0;
    int height = 0;
};

// Full screen (screenArea non-zero): origin 0,0 and the screen's size; otherwise customRect.
// Nothing when a side is not 1 .. MAX_CAPTURE_SIDE.
std::optional<CaptureArea> ComputeCaptureArea(const SettingRecord& settings, platform::ScreenDimensions screen);

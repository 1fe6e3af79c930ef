#pragma once
// What one recording makes, worked out from the settings before anything is opened.

#include "common/SettingRecord.h"
#include "platform/screen_size.h"

#include <optional>

struct OutputFormat {
    const char* extension;  // "avi", "flv", "wmv", "asf" or "mp3"
    int videoCodecId;  // CodecIds.h; 0 = the container's default
    int audioCodecId;
};

// The container and codecs for recordVideo and fileFormat.
OutputFormat OutputFormatFor(const SettingRecord& settings);

struct RecordingPlan {
    OutputFormat format{};
    bool video = false;  // false: sound only, no frames are grabbed
    int captureWidth = 0;  // the grabbed picture (unscaled)
    int captureHeight = 0;
    int frameWidth = 0;  // the encoded frame: scaled, rounded down to multiples of 16
    int frameHeight = 0;
    float frameRate = 0;  // frames per second
    float videoBitRate = 0;  // bits per second
    int intervalMs = 0;  // the first sleep between frames
};

// Manual frame rates below 1 are taken as 1, so the interval is defined and the encoder gets a
// usable time base.
constexpr int MIN_FRAME_RATE = 1;

// Nothing when no video can be made: a capture area that ComputeCaptureArea refuses, or an
// encoded frame narrower or lower than 16 pixels or larger than MAX_CAPTURE_SIDE.
std::optional<RecordingPlan> PlanRecording(const SettingRecord& settings, platform::ScreenDimensions screen);

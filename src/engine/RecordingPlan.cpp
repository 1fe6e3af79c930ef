/*
 * Turns the settings into a container with its codec ids and then into a RecordingPlan: frame
 * rate, bit rate and first frame interval, and, for video only, the capture area from
 * ComputeCaptureArea and an encoded frame size scaled and rounded down to multiples of 16.
 * Sound-only plans return before any size is worked out; a plan is refused when the area or the
 * frame size is out of range.
 */
#include "RecordingPlan.h"

#include "CaptureArea.h"
#include "CodecIds.h"

#include <algorithm>

OutputFormat OutputFormatFor(const SettingRecord& settings)
{
    // Without video the result is always an mp3 file, whatever fileFormat says.
    if (settings.recordVideo == 0)
        return {"mp3", CODEC_ID_CONTAINER_DEFAULT, CODEC_ID_MP3};
    switch (settings.fileFormat) {
    case 1: return {"avi", CODEC_ID_MPEG4_XVID, CODEC_ID_MP3};
    case 2: return {"flv", CODEC_ID_CONTAINER_DEFAULT, CODEC_ID_CONTAINER_DEFAULT};
    case 3: return {"wmv", CODEC_ID_CONTAINER_DEFAULT, CODEC_ID_CONTAINER_DEFAULT};
    case 4: return {"asf", CODEC_ID_CONTAINER_DEFAULT, CODEC_ID_CONTAINER_DEFAULT};
    // fileFormat 0 and any unknown value give avi with Xvid video and the container's default
    // sound codec; only 1 asks for mp3 sound.
    default: return {"avi", CODEC_ID_MPEG4_XVID, CODEC_ID_CONTAINER_DEFAULT};
    }
}

std::optional<RecordingPlan> PlanRecording(const SettingRecord& settings, platform::ScreenDimensions screen)
{
    RecordingPlan plan;
    plan.format = OutputFormatFor(settings);
    plan.video = settings.recordVideo != 0;
    const int frameRate = settings.videoAuto != 0 ? 5 : std::max(settings.frameRate, MIN_FRAME_RATE);
    plan.frameRate = static_cast<float>(frameRate);
    plan.videoBitRate = settings.videoAuto != 0 ? 800.0f * 1000.0f : static_cast<float>(settings.bitRate) * 1000.0f;
    // Integer division: 5 frames per second gives 200 ms, 30 gives 33 ms; frameRate is at least 1
    // here, so this never divides by zero.
    plan.intervalMs = 1000 / frameRate;
    if (!plan.video)
        return plan;

    const std::optional<CaptureArea> area = ComputeCaptureArea(settings, screen);
    if (!area)
        return std::nullopt;
    plan.captureWidth = area->width;
    plan.captureHeight = area->height;
    // 64 bits: scaleTenths comes from the settings and may be anything.
    int64_t width = area->width;
    int64_t height = area->height;
    if (settings.videoSizeCurrent == 0) {
        // Example: a 1366 x 768 area at scaleTenths 5 gives 683 x 384, which the rounding below
        // turns into 672 x 384.
        width = width * settings.scaleTenths / 10;
        height = height * settings.scaleTenths / 10;
    }
    width = width / 16 * 16;
    height = height / 16 * 16;
    // A zero or negative scale, or a tiny area, ends up below 16 and is refused here.
    if (width < 16 || height < 16 || width > MAX_CAPTURE_SIDE || height > MAX_CAPTURE_SIDE)
        return std::nullopt;
    plan.frameWidth = static_cast<int>(width);
    plan.frameHeight = static_cast<int>(height);
    return plan;
}

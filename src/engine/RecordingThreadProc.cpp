#include "RecordingThreadProc.h"

#include "BuildOutputFileName.h"
#include "CAdaptiveInterval.h"
#include "CFrameGrabber.h"
#include "CTrayIcon.h"
#include "RecordingPlan.h"
#include "common/LoadUiString.h"

#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr int PAUSE_POLL_MS = 1;

void ShowMessage(CTrayIcon& controller, const char* key)
{
    const std::string path = std::string(controller.m_moduleFolder) + "Strings.xml";
    controller.m_messageBoxes.Show(LoadUiString(path, "TAMBLIN", key));
}

// StopAndClose at the end of every path after the workers started, exceptions included.
class CCloseAtEnd {
public:
    explicit CCloseAtEnd(CFFmpegEncoder& encoder) : m_encoder(encoder) {}
    ~CCloseAtEnd() { m_encoder.StopAndClose(); }
    CCloseAtEnd(const CCloseAtEnd&) = delete;
    CCloseAtEnd& operator=(const CCloseAtEnd&) = delete;

private:
    CFFmpegEncoder& m_encoder;
};

void Record(CTrayIcon& controller)
{
    const SettingRecord& settings = controller.m_settings;
    CFFmpegEncoder& encoder = controller.m_encoder;
    CStopFlag& stop = controller.m_stopRequested;

    std::optional<CFrameGrabber> grabber;
    platform::ScreenDimensions screen;
    if (settings.recordVideo != 0) {
        grabber.emplace(controller.m_localClock);
        screen = grabber->PrimaryScreenSize();
    }
    // An area that gives no frame of 16 x 16 would open an output without video; the user is
    // told as for a folder that takes no file.
    const std::optional<RecordingPlan> plan = PlanRecording(settings, screen);
    if (!plan) {
        ShowMessage(controller, "ERRORMSG");
        return;
    }
    const std::string folder(settings.outputFolder, strnlen(settings.outputFolder, SETTING_TEXT_SIZE));
    const std::string fileName = BuildOutputFileName(folder, plan->format.extension, controller.m_localClock);
    if (fileName.empty()) {
        ShowMessage(controller, "ERRORMSG");
        return;
    }
    if (plan->video)
        encoder.SetFrameSize(plan->frameWidth, plan->frameHeight);
    encoder.SetFrameRate(plan->frameRate);
    encoder.SetVideoBitRate(plan->videoBitRate);
    // A failed open leaves no file behind and starts no worker.
    if (!encoder.OpenOutput(plan->format.audioCodecId, plan->format.videoCodecId, fileName)) {
        ShowMessage(controller, "ERRORMSG");
        return;
    }
    encoder.StartWorkers();
    CCloseAtEnd closeAtEnd(encoder);

    CAdaptiveInterval interval(plan->intervalMs);
    while (!stop.IsSet()) {
        if (!plan->video) {
            // Sound only: the workers do everything; sleep until the stop.
            stop.Wait();
            continue;
        }
        if (encoder.m_paused.load() != 0) {
            stop.WaitFor(PAUSE_POLL_MS);
            continue;
        }
        grabber->GrabFrame(settings, encoder);
        // A stop during the sleep ends it early; the disk is still checked once.
        stop.WaitFor(interval.Update(encoder.VideoPacketCount()));
        const std::optional<uint64_t> freeBytes = controller.m_freeSpace(fileName);
        if (freeBytes && *freeBytes < LOW_DISK_BYTES) {
            ShowMessage(controller, "DISKUSAGE");
            stop.Set();
        }
    }
}

}  // namespace

int RecordingThreadProc(CTrayIcon* controller)
{
    // Nothing may escape a thread entry; a failure here ends this recording only.
    try {
        Record(*controller);
    } catch (...) {
    }
    return 0;
}

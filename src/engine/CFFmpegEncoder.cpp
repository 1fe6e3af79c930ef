#include "CFFmpegEncoder.h"

#include <chrono>
#include <system_error>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often a paused worker looks at m_paused again, and the longest an idle worker waits
// for work before it looks at its flags again.
constexpr auto kPausedPoll = 10ms;
constexpr auto kIdleWait = 10ms;
// A capturing device that delivers nothing for this long has failed without saying so (a
// hung sound server). Sources that deliver in bursts stay well below it.
constexpr double kDeviceSilentLimitSeconds = 3.0;

// Recording time with the pauses left out; one per worker, on that worker's thread.
class CActiveClock {
public:
    void Tick(bool paused)
    {
        const Clock::time_point now = Clock::now();
        if (!paused)
            m_active += now - m_last;
        m_last = now;
    }
    double Seconds() const { return std::chrono::duration<double>(m_active).count(); }

private:
    Clock::time_point m_last = Clock::now();
    Clock::duration m_active{0};
};

}  // namespace

// One recording: the output and the state its two workers share with StopAndClose.
struct CFFmpegEncoder::Recording {
    std::shared_ptr<CEncoderOutput> output;
    bool workersStarted = false;  // recording thread only
    // Written by StopAndClose; read by the workers.
    std::atomic<bool> stopVideo{false};
    std::atomic<bool> stopAudio{false};
    // Guards owner. A worker holds it while it touches the encoder (m_paused, m_audioIn);
    // StopAndClose clears owner when it stops waiting for a worker, so that worker never
    // touches an encoder that may be gone.
    std::mutex ownerLock;
    CFFmpegEncoder* owner = nullptr;
    // Guards the three flags below; signalled by each worker as it ends.
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool videoRunning = false;
    bool audioRunning = false;
    bool orphaned = false;  // StopAndClose gave up waiting: the last worker to end finishes the file
};

CFFmpegEncoder::CFFmpegEncoder() = default;

CFFmpegEncoder::~CFFmpegEncoder()
{
    StopAndClose();
    // The device's handler calls into this object: close it while everything is still here.
    m_audioIn.Close();
}

void CFFmpegEncoder::SetFrameSize(int frameWidthPx, int frameHeightPx)
{
    m_settings.frameWidthPx = frameWidthPx;
    m_settings.frameHeightPx = frameHeightPx;
}

void CFFmpegEncoder::SetFrameRate(float framesPerSecond) { m_settings.framesPerSecond = framesPerSecond; }

void CFFmpegEncoder::SetVideoBitRate(float bitsPerSecond) { m_settings.videoBitsPerSecond = bitsPerSecond; }

std::shared_ptr<CFFmpegEncoder::Recording> CFFmpegEncoder::CurrentRecording() const
{
    std::lock_guard lock(m_recordingLock);
    return m_recording;
}

bool CFFmpegEncoder::OpenOutput(int audioCodecId, int videoCodecId, const std::string& fileName)
{
    // One output at a time: the open one is closed by StopAndClose.
    if (CurrentRecording())
        return false;
    CEncoderOutput::Settings settings = m_settings;
    settings.audioCodecId = audioCodecId;
    settings.videoCodecId = videoCodecId;
    settings.fileName = fileName;
    std::shared_ptr<CEncoderOutput> output = CEncoderOutput::Open(settings);
    if (!output)
        return false;
    auto recording = std::make_shared<Recording>();
    recording->output = std::move(output);
    recording->owner = this;
    std::lock_guard lock(m_recordingLock);
    m_recording = std::move(recording);
    return true;
}

void CFFmpegEncoder::StartWorkers()
{
    std::shared_ptr<Recording> recording = CurrentRecording();
    if (!recording || recording->workersStarted)
        return;
    recording->workersStarted = true;
    const bool withAudio = recording->output->HasAudio();
    {
        std::lock_guard done(recording->doneLock);
        recording->videoRunning = true;
        recording->audioRunning = withAudio;
    }
    try {
        m_videoThread = std::thread(&CFFmpegEncoder::VideoWorker, this, recording);
    } catch (const std::system_error&) {
        std::lock_guard done(recording->doneLock);
        recording->videoRunning = false;
    }
    if (withAudio) {
        try {
            m_audioThread = std::thread(&CFFmpegEncoder::AudioWorker, this, recording);
        } catch (const std::system_error&) {
            std::lock_guard done(recording->doneLock);
            recording->audioRunning = false;
        }
    }
    m_running = 1;
}

int CFFmpegEncoder::WriteVideoFrame(int width, int height, const uint8_t* bgra)
{
    std::shared_ptr<Recording> recording = CurrentRecording();
    return recording ? recording->output->EncodePicture(width, height, bgra) : 0;
}

bool CFFmpegEncoder::OnAudioData(int byteCount, const int16_t* samples)
{
    if (!samples)
        return false;
    if (byteCount == 0)
        return true;
    std::shared_ptr<Recording> recording = CurrentRecording();
    return recording && recording->output->AppendSound(reinterpret_cast<const uint8_t*>(samples), byteCount);
}

int CFFmpegEncoder::VideoPacketCount() const
{
    std::shared_ptr<Recording> recording = CurrentRecording();
    return recording ? recording->output->VideoPackets().Count() : 0;
}

bool CFFmpegEncoder::WriteFailed() const
{
    std::shared_ptr<Recording> recording = CurrentRecording();
    return recording && recording->output->WriteFailed();
}

void CFFmpegEncoder::StopAndClose()
{
    std::shared_ptr<Recording> recording = CurrentRecording();
    if (!recording) {
        m_running = 0;
        return;
    }
    CEncoderOutput& output = *recording->output;
    recording->stopVideo = true;
    recording->stopAudio = true;
    output.VideoPackets().Wake();
    output.AudioPackets().Wake();
    output.WakeSoundWaiter();

    bool videoEnded = false;
    bool audioEnded = false;
    {
        std::unique_lock done(recording->doneLock);
        const auto timeout = std::chrono::milliseconds(kWorkerStopTimeoutMs);
        recording->doneChanged.wait_for(done, timeout, [&] { return !recording->videoRunning; });
        recording->doneChanged.wait_for(done, timeout, [&] { return !recording->audioRunning; });
        videoEnded = !recording->videoRunning;
        audioEnded = !recording->audioRunning;
        recording->orphaned = !(videoEnded && audioEnded);
    }
    if (recording->orphaned) {
        {
            std::lock_guard owner(recording->ownerLock);
            recording->owner = nullptr;
        }
        // The audio worker that did not end leaves the device alone from now on.
        if (!audioEnded) {
            m_audioIn.SetStopMarker(true);
            m_audioIn.Reset();
        }
    }
    for (auto [thread, ended] : {std::pair{&m_videoThread, videoEnded}, std::pair{&m_audioThread, audioEnded}}) {
        if (!thread->joinable())
            continue;
        if (ended)
            thread->join();
        else
            thread->detach();  // it holds the recording alive until it ends
    }
    if (!recording->orphaned)
        output.Finish();
    {
        std::lock_guard lock(m_recordingLock);
        m_recording.reset();
    }
    m_running = 0;
}

void CFFmpegEncoder::WorkerEnded(Recording& recording, bool video)
{
    bool finishHere = false;
    {
        std::lock_guard done(recording.doneLock);
        (video ? recording.videoRunning : recording.audioRunning) = false;
        finishHere = recording.orphaned && !recording.videoRunning && !recording.audioRunning;
    }
    recording.doneChanged.notify_all();
    if (finishHere)
        recording.output->Finish();
}

// Video worker: the only writer of the file. One packet per pass, from the stream that is
// behind; when video is due and no picture is waiting, the last picture is encoded again.
void CFFmpegEncoder::VideoWorker(std::shared_ptr<Recording> recording)
{
    CEncoderOutput& output = *recording->output;
    CActiveClock clock;
    while (!recording->stopVideo) {
        bool paused = false;
        {
            std::lock_guard owner(recording->ownerLock);
            if (!recording->owner)
                break;
            paused = m_paused != 0;
        }
        clock.Tick(paused);
        if (paused) {
            std::this_thread::sleep_for(kPausedPoll);
            continue;
        }
        if (output.SoundIsDue()) {
            if (!output.WriteSoundPacket())
                output.AudioPackets().WaitForPacket(kIdleWait);
            continue;
        }
        if (output.WriteVideoPacket())
            continue;
        // Without a sound stream the recording time itself says when the next frame is due.
        if (!output.HasAudio() && output.VideoSecondsWritten() > clock.Seconds()) {
            output.VideoPackets().WaitForPacket(kIdleWait);
            continue;
        }
        if (!output.EncodeLastPicture())
            std::this_thread::sleep_for(1ms);
    }
    WorkerEnded(*recording, true);
}

// Audio worker: opens and drives the sound device, encodes the FIFO's sound frame by frame,
// and feeds silence at the recording's pace when the device cannot be opened or is lost.
void CFFmpegEncoder::AudioWorker(std::shared_ptr<Recording> recording)
{
    CEncoderOutput& output = *recording->output;
    CActiveClock clock;
    bool deviceOpen = false;
    {
        std::lock_guard owner(recording->ownerLock);
        if (recording->owner) {
            m_audioIn.Close();  // left open by the previous recording
            m_audioIn.SetFormat(CEncoderOutput::kBitsPerSample, CEncoderOutput::kSampleRateHz,
                                CEncoderOutput::kChannels);
            m_audioIn.SetHandler(
                [this](int byteCount, std::unique_ptr<uint8_t[]> block) {
                    OnAudioData(byteCount, reinterpret_cast<const int16_t*>(block.get()));
                },
                PeerWaveAudioIn::MODE_CALL_HANDLER);
            m_audioIn.SetBufferSize(output.AudioFrameSize());
            deviceOpen = m_audioIn.Open();
        }
    }
    bool capturing = false;
    bool deviceLost = !deviceOpen;
    int64_t bytesReceived = 0;
    double lastSoundSeconds = 0;  // recording time at which the device last delivered
    while (!recording->stopAudio) {
        bool paused = false;
        {
            std::lock_guard owner(recording->ownerLock);
            if (!recording->owner)
                break;
            paused = m_paused != 0;
            if (!deviceLost) {
                if (paused && capturing)
                    m_audioIn.Stop();
                else if (!paused && !capturing)
                    m_audioIn.Start();
                capturing = !paused;
                deviceLost = m_audioIn.Failed() || clock.Seconds() - lastSoundSeconds > kDeviceSilentLimitSeconds;
                // From here on silence stands in for the device: what it might still deliver
                // would count twice.
                if (deviceLost)
                    m_audioIn.SetHandler(nullptr, PeerWaveAudioIn::MODE_NONE);
            }
        }
        clock.Tick(paused);
        if (paused) {
            std::this_thread::sleep_for(kPausedPoll);
            continue;
        }
        if (!deviceLost && output.SoundBytesReceived() != bytesReceived) {
            bytesReceived = output.SoundBytesReceived();
            lastSoundSeconds = clock.Seconds();
        }
        if (deviceLost)
            output.AppendSilenceUntil(clock.Seconds());
        output.EncodeSound();
        output.WaitForSound(kIdleWait);
    }
    {
        std::lock_guard owner(recording->ownerLock);
        // A lost device is left as it is: its server may not answer.
        if (recording->owner && !deviceLost) {
            m_audioIn.SetStopMarker(true);
            m_audioIn.Reset();  // the device stays open until the next recording
        }
    }
    WorkerEnded(*recording, false);
}

#pragma once
// The engine's one encoder: takes grabbed pictures and captured sound and writes them, against
// the sound clock, into one container file per recording. Reused for every recording.
//
// Threads: the recording thread (setters, OpenOutput, StartWorkers, WriteVideoFrame,
// StopAndClose), the video worker (the only writer of the file), the audio worker (drives the
// sound device and encodes sound), the sound device's thread (OnAudioData) and the UI thread
// (m_paused, m_running).

#include "CEncoderOutput.h"
#include "CVideoSink.h"
#include "PeerWaveAudioIn.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class CFFmpegEncoder final : public CVideoSink {
public:
    CFFmpegEncoder();
    ~CFFmpegEncoder() override;
    CFFmpegEncoder(const CFFmpegEncoder&) = delete;
    CFFmpegEncoder& operator=(const CFFmpegEncoder&) = delete;

    // Written by the recording thread before OpenOutput.
    void SetFrameSize(int frameWidthPx, int frameHeightPx);
    void SetFrameRate(float framesPerSecond);
    void SetVideoBitRate(float bitsPerSecond);
    // Codec ids from CodecIds.h. True when the file is open and its header written; on false
    // nothing is left open.
    bool OpenOutput(int audioCodecId, int videoCodecId, const std::string& fileName);
    // Starts the two workers of an output that opened; does nothing otherwise.
    void StartWorkers();
    // Recording thread: scales, encodes and queues one picture.
    int WriteVideoFrame(int width, int height, const uint8_t* bgra) override;
    // Sound device's thread: appends a block of interleaved 16-bit stereo samples to the sound
    // FIFO. The caller keeps the block. False when it could not be kept (no recording with
    // sound, or the FIFO is full).
    bool OnAudioData(int byteCount, const int16_t* samples);
    // Stops the workers (waiting up to 5000 ms for each), completes the shorter stream up to
    // the other's end, writes what is still queued and the trailer, and closes the file. A worker that does not end in time finishes the file
    // itself when it ends; the encoder is free for the next recording at once.
    void StopAndClose();
    int VideoPacketCount() const;  // under the video queue's lock
    // True once the open recording lost packets to a failed write (for example a full disk).
    bool WriteFailed() const;

    // Pause: the UI thread writes; the recording thread and both workers read. While set, the
    // workers write, encode and read nothing, and the audio worker stops the sound device
    // (it starts it again when the flag clears), so no time passes in the file.
    std::atomic<int> m_paused{0};
    // 1 from the end of StartWorkers to the end of StopAndClose. The encoder writes; the UI
    // thread reads.
    std::atomic<int> m_running{0};

    static constexpr int kWorkerStopTimeoutMs = 5000;

private:
    struct Recording;

    // Thread entries; each holds the recording alive until it ends.
    void VideoWorker(std::shared_ptr<Recording> recording);
    void AudioWorker(std::shared_ptr<Recording> recording);
    static void WorkerEnded(Recording& recording, bool video);
    std::shared_ptr<Recording> CurrentRecording() const;

    // Recording thread only.
    CEncoderOutput::Settings m_settings;
    std::thread m_videoThread;
    std::thread m_audioThread;

    // Guards m_recording: set by OpenOutput, cleared by StopAndClose; read by the sound
    // device's thread (OnAudioData) and the recording thread's queries.
    mutable std::mutex m_recordingLock;
    std::shared_ptr<Recording> m_recording;

    // Used by the audio worker of the current recording (and by StopAndClose when that
    // worker did not end); its control calls are serialised inside.
    PeerWaveAudioIn m_audioIn;
};

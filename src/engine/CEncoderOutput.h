#pragma once
// One recording's output: the open container file with its streams and encoders, the two
// packet queues, the sound FIFO and the pictures. Made by OpenOutput and shared by the encoder
// and its two workers; it lives until the last of them lets go, so a worker that outlives
// StopAndClose never has it freed under it.

#include "FFmpegHandles.h"
#include "PacketQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CEncoderOutput {
public:
    struct Settings {
        int frameWidthPx = 720;
        int frameHeightPx = 576;
        float framesPerSecond = 2.0f;
        float videoBitsPerSecond = 800000.0f;
        int audioCodecId = 0;  // CodecIds.h; 0 = the container's default
        int videoCodecId = 0;
        std::string fileName;
    };

    static constexpr int kSampleRateHz = 44100;
    static constexpr int kChannels = 2;
    static constexpr int kBitsPerSample = 16;
    static constexpr int kAudioBitsPerSecond = 64000;
    static constexpr int kBytesPerSampleFrame = kChannels * kBitsPerSample / 8;

    // The container from the file name's extension ("mpeg" when it is unknown), its streams,
    // their encoders, the file and its header. None on any failure; then nothing stays open
    // and a file this call created is removed.
    static std::unique_ptr<CEncoderOutput> Open(const Settings& settings);
    ~CEncoderOutput();
    CEncoderOutput(const CEncoderOutput&) = delete;
    CEncoderOutput& operator=(const CEncoderOutput&) = delete;

    bool HasVideo() const { return m_videoStream != nullptr; }
    bool HasAudio() const { return m_audioStream != nullptr; }
    // Samples per channel in one frame of the sound encoder.
    int AudioFrameSize() const { return m_audioFrameSize; }
    PacketQueue& VideoPackets() { return m_videoPackets; }
    PacketQueue& AudioPackets() { return m_audioPackets; }

    // Recording thread: scales one 32-bit picture to the frame size, encodes it and queues
    // its packets. 0, or -1 when no scaler can be made for the picture's size.
    int EncodePicture(int width, int height, const uint8_t* bgra);
    // Video worker: encodes the newest picture once more. True when a packet was queued.
    bool EncodeLastPicture();

    // Sound device's thread: appends captured bytes (16-bit stereo, interleaved). False when
    // they cannot be kept (no sound stream, or the FIFO is at its limit).
    bool AppendSound(const uint8_t* bytes, int byteCount);
    // Audio worker: pads the FIFO with silence until it has received bytes for soundSeconds.
    void AppendSilenceUntil(double soundSeconds);
    // Bytes of sound (captured or silence) the FIFO has received so far.
    int64_t SoundBytesReceived();
    // Audio worker: waits until a whole frame of sound is waiting, Wake, or the timeout.
    void WaitForSound(std::chrono::milliseconds timeout);
    void WakeSoundWaiter();
    // Audio worker: encodes every whole frame of sound in the FIFO and queues the packets.
    void EncodeSound();

    // The file writer (the video worker; the closer once the workers have ended).
    // True when the sound written so far is behind the video, so a sound packet is due next.
    bool SoundIsDue() const;
    double VideoSecondsWritten() const;
    bool WriteSoundPacket();  // false when the queue was empty
    bool WriteVideoPacket();  // false when the queue was empty
    // Encodes the sound left in the FIFO, brings the two streams' ends within half a frame of
    // each other, drains both encoders, writes every packet still queued (in time order),
    // writes the trailer and closes the file. Once, after both workers have ended.
    void Finish();

    // True once a packet, the trailer or the closing of the file failed (for example, the disk
    // is full). From then on nothing more is written.
    bool WriteFailed() const { return m_writeFailed; }

private:
    CEncoderOutput() = default;
    // False when the stream's encoder cannot be found or opened; a stream that cannot be
    // added is left out.
    bool AddVideoStream(const Settings& settings, AVCodecID containerDefault);
    bool AddAudioStream(int audioCodecId, AVCodecID containerDefault);
    // With m_encodeLock held: encodes one picture (none = drain) and queues its packets.
    bool EncodeLocked(AVFrame* picture);
    // Encodes the frame of sound in m_readBuffer. False when no frame could be made of it.
    bool EncodeReadBuffer();
    void EncodeSoundFrame(AVFrame* frame);  // none = drain
    // Samples a player decodes from one sound packet.
    int64_t DecodedSamples(const AVPacket& packet) const;
    // The closer: encodes what the FIFO still holds, then silence until the sound reaches
    // untilSamples, and drains the sound encoder.
    void EndSound(int64_t untilSamples);
    // The closer: repeats the last picture until the video reaches untilSamples (within half a
    // frame), and drains the video encoder.
    void EndVideo(int64_t untilSamples);
    void WritePacket(AVPacket* packet);

    // Set by Open, then read-only.
    AVOutputContextPtr m_format;
    AVStream* m_videoStream = nullptr;
    AVStream* m_audioStream = nullptr;
    int m_framesPerSecond = 0;
    int m_frameWidthPx = 0;
    int m_frameHeightPx = 0;
    AVPixelFormat m_pixelFormat = AV_PIX_FMT_YUV420P;  // the video encoder's
    AVRational m_videoTimeBase{1, 1};  // the video encoder's
    AVRational m_audioTimeBase{1, kSampleRateHz};
    int m_audioFrameSize = 0;
    // Every sound packet decodes to m_audioFrameSize samples, the encoder's shorter last one too.
    bool m_fixedSoundFrames = false;
    int m_audioReadBytes = 0;  // bytes of one sound frame in the FIFO
    int64_t m_soundDelaySamples = 0;  // the sound encoder's priming delay

    PacketQueue m_videoPackets;  // put: recording thread, video worker; get: writer
    PacketQueue m_audioPackets;  // put: audio worker; get: writer

    // Recording thread only.
    SwsContextPtr m_scaler;
    AVFramePtr m_current;  // the picture being scaled and encoded
    AVFramePtr m_spare;    // the one before, reused once the encoder and m_last let go of it

    // Serialises every video encode (recording thread, video worker) with the copy into the
    // last picture, so packets enter the video queue in the order they were encoded.
    std::mutex m_encodeLock;
    AVCodecContextPtr m_videoCodec;  // encode lock
    AVFramePtr m_last;               // encode lock: references the newest encoded picture
    AVPacketPtr m_videoPacket;       // encode lock
    int64_t m_nextVideoPts = 0;      // encode lock; in frames

    // The audio worker; the closer once that worker has ended.
    AVCodecContextPtr m_audioCodec;
    SwrContextPtr m_resampler;  // only when the encoder wants another sample format
    AVFramePtr m_soundFrame;
    AVPacketPtr m_soundPacket;
    std::vector<uint8_t> m_readBuffer;
    int64_t m_nextAudioPts = 0;          // in samples handed to the encoder
    int64_t m_soundSamplesEncoded = 0;   // decoded samples of every sound packet queued

    // Guards the sound FIFO and the count of bytes it has received; the device's thread
    // appends, the audio worker reads.
    std::mutex m_fifoLock;
    std::condition_variable m_fifoChanged;
    AVFifoPtr m_fifo;
    int64_t m_soundBytesIn = 0;
    uint64_t m_fifoWakeCount = 0;

    // The writer only.
    int64_t m_videoFramesWritten = 0;
    int64_t m_audioSamplesWritten = 0;
    // Written by the writer; read by any thread.
    std::atomic<bool> m_writeFailed{false};
};

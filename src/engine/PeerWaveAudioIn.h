#pragma once
// The recording device: captures PCM sound from the default source in a ring of buffers and
// hands each filled buffer to a data handler as a block of its own.

#include <platform/audio_input.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// The capture format, as the device describes PCM sound.
struct WaveFormat {
    uint16_t formatTag = 1;  // PCM
    uint16_t channels = 1;
    uint32_t samplesPerSec = 8000;
    uint32_t avgBytesPerSec = 8000;
    uint16_t blockAlign = 1;
    uint16_t bitsPerSample = 8;
    uint16_t extraSize = 0;
};

class PeerWaveAudioIn {
public:
    // Receives (byte count, block); the block belongs to the receiver from then on.
    using DataHandler = std::function<void(int byteCount, std::unique_ptr<uint8_t[]> block)>;
    enum : int {
        MODE_NONE = 0,          // filled buffers are not delivered
        MODE_CALL_HANDLER = 1,  // the handler is called with each filled buffer
    };

    PeerWaveAudioIn();
    virtual ~PeerWaveAudioIn();
    PeerWaveAudioIn(const PeerWaveAudioIn&) = delete;
    PeerWaveAudioIn& operator=(const PeerWaveAudioIn&) = delete;

    // Control calls: any thread, serialised by the device lock; never from inside the handler.
    // False while a device is open (the format stays as it was).
    bool SetFormat(int bitsPerSample, int samplesPerSecond, int channels);
    WaveFormat Format() const;
    void SetHandler(DataHandler handler, int mode);
    // Takes effect at the next PrepareBuffers; a size of 0 or less is refused.
    void SetBufferSize(int bufferBytes);

    // Opens the system's default recording source with the format; the device stays stopped
    // until Start.
    bool Open();
    bool IsOpen() const;
    // True when the open device has been lost (server gone, source removed).
    bool Failed() const;
    bool PrepareBuffers();
    bool UnprepareBuffers();
    // Clears the stop marker, prepares the buffers if needed and starts capturing.
    void Start();
    // Pause: capturing stops; the buffer being filled is delivered and queued again.
    void Stop();
    // Capturing stops, sound not yet captured into a buffer is dropped and every queued
    // buffer comes back through the handler (0 bytes for the empty ones).
    void Reset();
    void Close();
    // While set, buffers that come back are not queued again.
    void SetStopMarker(bool set);

private:
    struct Buffer {
        std::unique_ptr<uint8_t[]> bytes;
        int recordedBytes = 0;
        bool queued = false;  // at the device, waiting to be filled
    };

    // Device side, on the sound server's client thread.
    void OnCaptured(const uint8_t* bytes, std::size_t byteCount);
    // With m_ringLock held: hands buffer `index` to the handler and queues it again unless
    // the stop marker is set.
    void BufferDone(std::size_t index);
    // With m_deviceLock held.
    bool PrepareBuffersLocked();
    bool UnprepareBuffersLocked();
    void ResetLocked();

    // Serialises the control calls and guards m_device, m_format, m_bufferSize, m_bufferCount.
    // Never held while the handler runs on the device thread, so it is not taken in OnCaptured.
    mutable std::mutex m_deviceLock;
    platform::CAudioCapture m_device;
    WaveFormat m_format;
    int m_bufferSize = 1024;
    int m_bufferCount = 5;

    // Guards the ring, the handler and the mode: taken by the device thread (OnCaptured, which
    // calls the handler with it held, so blocks arrive in order) and by control calls, which
    // never hold it while calling into m_device.
    std::mutex m_ringLock;
    std::vector<Buffer> m_buffers;  // empty = not prepared
    std::size_t m_fillIndex = 0;    // buffer the next captured bytes go into
    int m_ringBufferBytes = 0;      // size of each buffer of m_buffers
    DataHandler m_handler;
    int m_mode = MODE_NONE;
    // Written by control calls, read by the device thread.
    std::atomic<bool> m_stopMarker{true};
};

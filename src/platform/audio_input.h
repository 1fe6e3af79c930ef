#pragma once
// Sound capture from the desktop's default recording source.

#include <cstddef>
#include <functional>
#include <memory>

namespace platform {

struct AudioCaptureFormat {
    int sampleRateHz = 44100;
    int channels = 2;
    int bitsPerSample = 16;  // 8 (unsigned) or 16 (signed little-endian)
};

// One capture stream on the default source of the sound server. Control calls (Open, Start,
// Stop, Flush, Close) come from one controlling thread at a time (the caller serialises them),
// never from inside the data callback; each blocks at most a few seconds, even when the
// server hangs.
class CAudioCapture {
public:
    // Called on the sound server's client thread with each piece of captured sound, in order.
    // Must not call back into this object.
    using DataCallback = std::function<void(const void* bytes, std::size_t byteCount)>;

    CAudioCapture();
    ~CAudioCapture();
    CAudioCapture(const CAudioCapture&) = delete;
    CAudioCapture& operator=(const CAudioCapture&) = delete;

    // Connects to the server and opens a stream on its default source, stopped, delivering in
    // pieces of about fragmentBytes. False (and nothing left open) when there is no server, no
    // default source, or the format is refused.
    bool Open(const AudioCaptureFormat& format, int fragmentBytes, DataCallback onData);
    bool IsOpen() const { return m_impl != nullptr; }
    // Set from the client thread when the server or the source goes away after Open.
    bool Failed() const;

    bool Start();  // uncork: sound flows
    bool Stop();   // cork: no sound is captured until Start
    bool Flush();  // drops captured sound not yet delivered
    void Close();  // disconnects; no callback runs after it returns

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace platform

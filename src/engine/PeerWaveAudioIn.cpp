/*
 * Gathers captured audio into a ring of equal buffers and hands each filled buffer to a handler as
 * a fresh copy. The device calls OnCaptured with raw bytes, which are copied into the buffer at
 * m_fillIndex. When that buffer is full, BufferDone delivers it and the index moves on.
 * m_deviceLock guards the device and format, and m_ringLock guards the buffers, handler and mode;
 * where both are held, the device lock is taken first. Format and buffer size are set before Open,
 * then Start, Stop or Reset follow. Close sets the stop marker, so buffers delivered during it are
 * not requeued.
 */
#include "PeerWaveAudioIn.h"

#include <algorithm>
#include <cstring>

// Default format: 8-bit mono at 8000 samples per second.
PeerWaveAudioIn::PeerWaveAudioIn() { SetFormat(8, 8000, 1); }

PeerWaveAudioIn::~PeerWaveAudioIn() { Close(); }

bool PeerWaveAudioIn::SetFormat(int bitsPerSample, int samplesPerSecond, int channels)
{
    std::lock_guard device(m_deviceLock);
    // The format cannot change while the device is open.
    if (m_device.IsOpen())
        return false;
    m_format.formatTag = 1;
    m_format.channels = static_cast<uint16_t>(channels);
    m_format.samplesPerSec = static_cast<uint32_t>(samplesPerSecond);
    m_format.bitsPerSample = static_cast<uint16_t>(bitsPerSample);
    // Example: 2 channels of 16 bits give a blockAlign of 4 bytes; at 44100 Hz, avgBytesPerSec is
    // 176400.
    m_format.blockAlign = static_cast<uint16_t>(channels * bitsPerSample / 8);
    m_format.avgBytesPerSec = m_format.blockAlign * m_format.samplesPerSec;
    m_format.extraSize = 0;
    return true;
}

WaveFormat PeerWaveAudioIn::Format() const
{
    std::lock_guard device(m_deviceLock);
    return m_format;
}

void PeerWaveAudioIn::SetHandler(DataHandler handler, int mode)
{
    std::lock_guard ring(m_ringLock);
    m_handler = std::move(handler);
    m_mode = mode;
}

void PeerWaveAudioIn::SetBufferSize(int bufferBytes)
{
    std::lock_guard device(m_deviceLock);
    // Zero and negative sizes are ignored; the size takes effect at the next Open and buffer
    // preparation.
    if (bufferBytes > 0)
        m_bufferSize = bufferBytes;
}

bool PeerWaveAudioIn::Open()
{
    std::lock_guard device(m_deviceLock);
    if (m_device.IsOpen())
        return true;
    const platform::AudioCaptureFormat format{static_cast<int>(m_format.samplesPerSec), m_format.channels,
                                              m_format.bitsPerSample};
    return m_device.Open(format, m_bufferSize, [this](const void* bytes, std::size_t byteCount) {
        OnCaptured(static_cast<const uint8_t*>(bytes), byteCount);
    });
}

bool PeerWaveAudioIn::IsOpen() const
{
    std::lock_guard device(m_deviceLock);
    return m_device.IsOpen();
}

bool PeerWaveAudioIn::Failed() const
{
    std::lock_guard device(m_deviceLock);
    return m_device.Failed();
}

bool PeerWaveAudioIn::PrepareBuffers()
{
    std::lock_guard device(m_deviceLock);
    return PrepareBuffersLocked();
}

bool PeerWaveAudioIn::PrepareBuffersLocked()
{
    if (!m_device.IsOpen())
        return false;
    std::lock_guard ring(m_ringLock);
    // Buffers already prepared are kept as they are.
    if (!m_buffers.empty())
        return true;
    std::vector<Buffer> buffers(static_cast<std::size_t>(m_bufferCount));
    for (Buffer& buffer : buffers) {
        buffer.bytes = std::make_unique<uint8_t[]>(static_cast<std::size_t>(m_bufferSize));
        // Each new buffer starts queued, ready to take bytes.
        buffer.queued = true;
    }
    m_buffers = std::move(buffers);
    m_fillIndex = 0;
    // OnCaptured fills up to this snapshot, so a later SetBufferSize does not change the size of
    // existing buffers.
    m_ringBufferBytes = m_bufferSize;
    return true;
}

bool PeerWaveAudioIn::UnprepareBuffers()
{
    std::lock_guard device(m_deviceLock);
    return UnprepareBuffersLocked();
}

bool PeerWaveAudioIn::UnprepareBuffersLocked()
{
    if (!m_device.IsOpen())
        return true;
    std::lock_guard ring(m_ringLock);
    m_buffers.clear();
    m_fillIndex = 0;
    return true;
}

void PeerWaveAudioIn::Start()
{
    std::lock_guard device(m_deviceLock);
    // Cleared so that buffers delivered from now on are queued again.
    m_stopMarker = false;
    if (PrepareBuffersLocked())
        m_device.Start();
}

void PeerWaveAudioIn::Stop()
{
    std::lock_guard device(m_deviceLock);
    if (!m_device.IsOpen())
        return;
    m_device.Stop();
    std::lock_guard ring(m_ringLock);
    if (m_buffers.empty())
        return;
    const Buffer& filling = m_buffers[m_fillIndex];
    // A partly filled buffer is delivered on Stop so its bytes are not held back; an empty one
    // stays in place.
    if (filling.queued && filling.recordedBytes > 0) {
        BufferDone(m_fillIndex);
        m_fillIndex = (m_fillIndex + 1) % m_buffers.size();
    }
}

void PeerWaveAudioIn::Reset()
{
    std::lock_guard device(m_deviceLock);
    ResetLocked();
}

void PeerWaveAudioIn::ResetLocked()
{
    if (!m_device.IsOpen())
        return;
    m_device.Stop();
    m_device.Flush();
    std::lock_guard ring(m_ringLock);
    // Starts at the fill index, so buffers are delivered in ring order, including ones with no
    // bytes; each is requeued unless the stop marker is set.
    for (std::size_t i = 0; i < m_buffers.size(); ++i) {
        const std::size_t index = (m_fillIndex + i) % m_buffers.size();
        if (m_buffers[index].queued)
            BufferDone(index);
    }
}

void PeerWaveAudioIn::Close()
{
    std::lock_guard device(m_deviceLock);
    if (!m_device.IsOpen())
        return;
    // Set before the reset, so BufferDone leaves every buffer unqueued before the buffers are
    // freed.
    m_stopMarker = true;
    ResetLocked();
    UnprepareBuffersLocked();
    m_device.Close();
    std::lock_guard ring(m_ringLock);
    m_handler = nullptr;
    m_mode = MODE_NONE;
}

void PeerWaveAudioIn::SetStopMarker(bool set) { m_stopMarker = set; }

void PeerWaveAudioIn::OnCaptured(const uint8_t* bytes, std::size_t byteCount)
{
    std::lock_guard ring(m_ringLock);
    // Stops when the bytes are used up; with no buffers prepared, the bytes are dropped.
    while (byteCount > 0 && !m_buffers.empty()) {
        Buffer& buffer = m_buffers[m_fillIndex];
        // No buffer at the device: what is captured now is lost, as on a device left without
        // buffers.
        if (!buffer.queued)
            return;
        // Example: a 4096-byte buffer holding 4000 bytes gets 96 of 300 new bytes, is delivered,
        // and the next buffer takes the remaining 204.
        const std::size_t room = static_cast<std::size_t>(m_ringBufferBytes - buffer.recordedBytes);
        const std::size_t piece = std::min(room, byteCount);
        std::memcpy(buffer.bytes.get() + buffer.recordedBytes, bytes, piece);
        buffer.recordedBytes += static_cast<int>(piece);
        bytes += piece;
        byteCount -= piece;
        if (buffer.recordedBytes == m_ringBufferBytes) {
            BufferDone(m_fillIndex);
            m_fillIndex = (m_fillIndex + 1) % m_buffers.size();
        }
    }
}

void PeerWaveAudioIn::BufferDone(std::size_t index)
{
    Buffer& buffer = m_buffers[index];
    buffer.queued = false;
    // The handler gets its own copy, so the buffer can be refilled at once. It runs with
    // m_ringLock held, so it must not call SetHandler. With MODE_NONE or no handler, the bytes are
    // dropped.
    if (m_mode != MODE_NONE && m_handler) {
        const std::size_t byteCount = static_cast<std::size_t>(buffer.recordedBytes);
        auto block = std::make_unique<uint8_t[]>(byteCount);
        std::memcpy(block.get(), buffer.bytes.get(), byteCount);
        m_handler(buffer.recordedBytes, std::move(block));
    }
    buffer.recordedBytes = 0;
    // A buffer left unqueued makes OnCaptured drop incoming bytes until Start clears the marker
    // and buffers are prepared again.
    buffer.queued = !m_stopMarker;
}

#pragma once
// Encoded packets waiting for the file writer, first in first out.

#include "FFmpegHandles.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>

// Thread-safe: one lock guards the packets; each call holds it briefly.
class PacketQueue {
public:
    // Takes the packet's contents (the packet is left blank). 0, or -1 when no element could
    // be made (the packet is lost).
    int Put(AVPacket* packet);
    // The oldest packet, or none when the queue is empty. Never blocks.
    AVPacketPtr Get();
    // Waits until a packet is there, Wake is called or the timeout passes.
    void WaitForPacket(std::chrono::milliseconds timeout);
    void Wake();
    int Count() const;

private:
    mutable std::mutex m_lock;  // guards everything below
    std::condition_variable m_changed;
    std::deque<AVPacketPtr> m_packets;
    uint64_t m_wakeCount = 0;
};

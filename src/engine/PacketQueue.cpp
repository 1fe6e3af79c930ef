/*
 * Hands encoded packets from a producer thread to a consumer. Put moves each packet into a newly
 * allocated, owned element and signals; Get takes the oldest packet without waiting; WaitForPacket
 * lets the consumer sleep until Put or Wake.
 */
#include "PacketQueue.h"

#include <new>

int PacketQueue::Put(AVPacket* packet)
{
    AVPacketPtr element(av_packet_alloc());
    if (!element)
        return -1;
    // Make sure the element owns its bytes even when the producer's buffer is reused.
    if (av_packet_make_refcounted(packet) < 0)
        return -1;
    av_packet_move_ref(element.get(), packet);
    try {
        // push_back may throw bad_alloc, which becomes -1; the element then frees the moved data.
        std::lock_guard lock(m_lock);
        m_packets.push_back(std::move(element));
    } catch (const std::bad_alloc&) {
        return -1;
    }
    // Notified after the lock is released.
    m_changed.notify_all();
    return 0;
}

AVPacketPtr PacketQueue::Get()
{
    std::lock_guard lock(m_lock);
    if (m_packets.empty())
        return nullptr;
    AVPacketPtr packet = std::move(m_packets.front());
    m_packets.pop_front();
    return packet;
}

void PacketQueue::WaitForPacket(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_lock);
    // Only a Wake after this snapshot ends the wait; earlier wakes do not count.
    const uint64_t wakeCount = m_wakeCount;
    m_changed.wait_for(lock, timeout, [&] { return !m_packets.empty() || m_wakeCount != wakeCount; });
}

void PacketQueue::Wake()
{
    {
        std::lock_guard lock(m_lock);
        ++m_wakeCount;
    }
    m_changed.notify_all();
}

int PacketQueue::Count() const
{
    std::lock_guard lock(m_lock);
    return static_cast<int>(m_packets.size());
}


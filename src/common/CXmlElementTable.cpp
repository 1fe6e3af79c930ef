/*
 * Keeps element records in blocks of 65,536. Reset sizes the table from the document length and
 * adds record 0, Add appends and grows by half when full, and Reserve adds blocks or enlarges the
 * one short last block.
 */
#include "CXmlElementTable.h"

#include <algorithm>

void CXmlElementTable::Reset(uint32_t documentLength)
{
    m_segments.clear();
    m_capacity = 0;
    m_count = 0;
    // E.g. a 6,400-byte document reserves 6,400 / 64 + 8 = 108 records, held in one short block.
    Reserve(documentLength / 64 + 8);
    SXmlElement& document = (*this)[Add()];
    document.contentEnd = documentLength;
}

uint32_t CXmlElementTable::Add()
{
    if (m_count == m_capacity)
        Reserve(m_capacity + m_capacity / 2);
    const uint32_t number = m_count++;
    (*this)[number] = SXmlElement {};
    return number;
}

void CXmlElementTable::Reserve(uint64_t capacity)
{
    const auto room = [](uint64_t total, std::size_t segment) {
        return static_cast<std::size_t>(std::min<uint64_t>(kSegmentSize, total - uint64_t {segment} * kSegmentSize));
    };
    const auto segmentRoom = [&](std::size_t segment) { return room(capacity, segment); };
    // Only the last segment can be short; it is the one record block that gets copied.
    if (!m_segments.empty() && room(m_capacity, m_segments.size() - 1) < kSegmentSize) {
        const std::size_t last = m_segments.size() - 1;
        // Only the filled records are copied; the rest of the new block stays uninitialised until
        // Add zeroes each record.
        const std::size_t used = m_count - last * kSegmentSize;
        auto grown = std::make_unique_for_overwrite<SXmlElement[]>(segmentRoom(last));
        std::copy(m_segments[last].get(), m_segments[last].get() + used, grown.get());
        m_segments[last] = std::move(grown);
    }
    // Every new block is full size except the last, which gets only what the capacity still needs.
    while (uint64_t {m_segments.size()} * kSegmentSize < capacity)
        m_segments.push_back(std::make_unique_for_overwrite<SXmlElement[]>(segmentRoom(m_segments.size())));
    m_capacity = capacity;
}

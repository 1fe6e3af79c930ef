#pragma once
// The index of a document's elements: one record per element, numbered from 0 (the
// document itself, whose first child is the root element). Records live in segments of
// 65,536, so the table grows without moving what it holds.

#include <cstdint>
#include <memory>
#include <vector>

enum : uint32_t {
    XML_ELEMENT_NOT_ENDED = 1u << 0,  // closed implicitly: cut to its start tag, children handed up
};

struct SXmlElement {
    uint32_t start;         // offset of the start tag's '<'
    uint32_t contentStart;  // offset just past the start tag
    uint32_t contentEnd;    // offset of the end tag's '<'; contentStart when empty or not ended
    uint32_t firstChild;    // 0 = none
    uint32_t nextSibling;   // 0 = none
    uint32_t flags;         // XML_ELEMENT_...
};

class CXmlElementTable {
public:
    // Empties the table and makes room for (documentLength / 64) + 8 records; record 0,
    // the document, spans the whole text.
    void Reset(uint32_t documentLength);

    // Appends a zeroed record and returns its number; grows the room by half when full.
    uint32_t Add();

    SXmlElement& operator[](uint32_t number) { return m_segments[number >> kSegmentShift][number & kSlotMask]; }
    const SXmlElement& operator[](uint32_t number) const { return m_segments[number >> kSegmentShift][number & kSlotMask]; }

    uint32_t Count() const { return m_count; }

private:
    static constexpr uint32_t kSegmentShift = 16;
    static constexpr uint32_t kSegmentSize = 1u << kSegmentShift;
    static constexpr uint32_t kSlotMask = kSegmentSize - 1;

    void Reserve(uint64_t capacity);

    std::vector<std::unique_ptr<SXmlElement[]>> m_segments;
    uint64_t m_capacity = 0;
    uint32_t m_count = 0;
};

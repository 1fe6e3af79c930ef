#pragma once
// A video sink that keeps the last picture it was given, for checks of the grabbed frame.

#include "CVideoSink.h"

#include <cstdint>
#include <vector>

namespace testenv {

class CCapturingSink : public CVideoSink {
public:
    int WriteVideoFrame(int width, int height, const uint8_t* bgra) override
    {
        m_width = width;
        m_height = height;
        m_pixels.assign(bgra, bgra + static_cast<std::size_t>(width) * height * 4);
        ++m_frames;
        return 0;
    }

    int Width() const { return m_width; }
    int Height() const { return m_height; }
    int Frames() const { return m_frames; }
    // 0x00RRGGBB at (x, y).
    uint32_t At(int x, int y) const
    {
        const uint8_t* p = m_pixels.data() + (static_cast<std::size_t>(y) * m_width + x) * 4;
        return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
    }
    const std::vector<uint8_t>& Pixels() const { return m_pixels; }

private:
    int m_width = 0;
    int m_height = 0;
    int m_frames = 0;
    std::vector<uint8_t> m_pixels;
};

}  // namespace testenv

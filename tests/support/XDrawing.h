#pragma once
// Paints known content straight onto the root window of $DISPLAY (a private Xvfb), so tests
// and benchmarks can compare what the recorder grabbed with what was there.

#include <cstdint>
#include <vector>

struct xcb_connection_t;

namespace testenv {

class CXDrawing {
public:
    CXDrawing();
    ~CXDrawing();
    CXDrawing(const CXDrawing&) = delete;
    CXDrawing& operator=(const CXDrawing&) = delete;

    bool Ready() const { return m_ready; }
    // rgb is 0x00RRGGBB.
    void FillRect(int x, int y, int width, int height, uint32_t rgb);
    // width x height pixels 0x00RRGGBB, rows top to bottom.
    void PutPixels(int x, int y, int width, int height, const std::vector<uint32_t>& rgb);
    // Returns once the server has done everything asked so far.
    void Sync();

private:
    xcb_connection_t* m_connection = nullptr;
    uint32_t m_root = 0;
    uint32_t m_gc = 0;
    uint8_t m_depth = 0;
    bool m_ready = false;
};

}  // namespace testenv

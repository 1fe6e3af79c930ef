/*
 * Draws onto the X root window over one xcb connection with a single graphics context, writing
 * each rgb value straight in as the pixel value. xcb sends requests without waiting for replies,
 * so Sync serves as the barrier before a test reads the screen back.
 */
#include "XDrawing.h"

#include <algorithm>
#include <cstdlib>
#include <xcb/xcb.h>

namespace testenv {

CXDrawing::CXDrawing()
{
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection))
        return;
    // The first screen in the setup data is used; screenNumber is not read.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    m_root = screen->root;
    m_depth = screen->root_depth;
    m_gc = xcb_generate_id(m_connection);
    xcb_create_gc(m_connection, m_gc, m_root, 0, nullptr);
    m_ready = true;
}

CXDrawing::~CXDrawing() { xcb_disconnect(m_connection); }

void CXDrawing::FillRect(int x, int y, int width, int height, uint32_t rgb)
{
    const uint32_t value = rgb;
    xcb_change_gc(m_connection, m_gc, XCB_GC_FOREGROUND, &value);
    const xcb_rectangle_t rect{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                               static_cast<uint16_t>(height)};
    xcb_poly_fill_rectangle(m_connection, m_root, m_gc, 1, &rect);
}

void CXDrawing::PutPixels(int x, int y, int width, int height, const std::vector<uint32_t>& rgb)
{
    // Strips that fit in one request.
    const uint32_t maxBytes = xcb_get_maximum_request_length(m_connection) * 4 - 64;
    // For example, a limit of 65535 four-byte units leaves 262076 bytes. At width 1280 a row is
    // 5120 bytes, so each strip holds 51 rows. Very wide images still send at least one row per
    // request.
    const int rowsPerStrip = std::max(1, static_cast<int>(maxBytes / (static_cast<uint32_t>(width) * 4)));
    for (int row = 0; row < height; row += rowsPerStrip) {
        const int rows = std::min(rowsPerStrip, height - row);
        xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_root, m_gc, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(rows), static_cast<int16_t>(x), static_cast<int16_t>(y + row), 0, m_depth,
                      static_cast<uint32_t>(width * rows * 4),
                      reinterpret_cast<const uint8_t*>(rgb.data() + static_cast<std::size_t>(row) * width));
    }
}

// The server answers requests in order, so the reply to this round trip means every earlier
// request has been handled.
void CXDrawing::Sync() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

}  // namespace testenv

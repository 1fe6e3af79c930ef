#pragma once
// Internal to the platform layer: one owned connection to the X server named by $DISPLAY.

#include "screen_size.h"

#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

namespace platform {

// Frees an xcb reply or error (they are malloc'ed by libxcb).
struct CXcbFree {
    void operator()(void* block) const { std::free(block); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, CXcbFree>;

class CXConnection {
public:
    CXConnection()
    {
        int screenNumber = 0;
        m_connection = xcb_connect(nullptr, &screenNumber);
        if (xcb_connection_has_error(m_connection))
            return;
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
        for (int i = 0; it.rem > 0 && i < screenNumber; ++i)
            xcb_screen_next(&it);
        m_screen = it.rem > 0 ? it.data : nullptr;
    }
    ~CXConnection() { xcb_disconnect(m_connection); }
    CXConnection(const CXConnection&) = delete;
    CXConnection& operator=(const CXConnection&) = delete;

    // False when no server could be reached or it went away since.
    bool Usable() const { return m_screen && !xcb_connection_has_error(m_connection); }
    xcb_connection_t* Get() const { return m_connection; }
    const xcb_screen_t* Screen() const { return m_screen; }

private:
    xcb_connection_t* m_connection = nullptr;
    const xcb_screen_t* m_screen = nullptr;
};

// The root window's current size; 0 x 0 when the server is gone.
ScreenDimensions RootWindowSize(const CXConnection& connection);

// The RandR primary output's size, else the root window's; 0 x 0 when the server is gone.
ScreenDimensions PrimaryScreenSizeOn(const CXConnection& connection);

}  // namespace platform

/*
 * Measures the screen as the size of the CRTC behind the primary RandR output when the server
 * offers RandR 1.3 and a primary output that has a CRTC, and otherwise as the root window's
 * geometry. ScreenSize opens a connection for a single query, while PrimaryScreenSizeOn works over
 * a connection the caller already holds.
 */
#include "screen_size.h"

#include "x_connection.h"

#include <xcb/randr.h>

namespace platform {

ScreenDimensions RootWindowSize(const CXConnection& connection)
{
    const xcb_window_t root = connection.Screen()->root;
    XcbReply<xcb_get_geometry_reply_t> geometry(
        xcb_get_geometry_reply(connection.Get(), xcb_get_geometry(connection.Get(), root), nullptr));
    // A failed geometry request gives the default ScreenDimensions.
    if (!geometry)
        return {};
    return {geometry->width, geometry->height};
}

ScreenDimensions PrimaryScreenSizeOn(const CXConnection& connection)
{
    if (!connection.Usable())
        return {};
    xcb_connection_t* c = connection.Get();
    const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
    if (randr && randr->present) {
        // The primary output is a RandR 1.3 request; older servers answer with the root.
        XcbReply<xcb_randr_query_version_reply_t> version(
            xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 3), nullptr));
        // The server answers with the version it supports. Any 1.x from 1.3 up, or any later major
        // version, has GetOutputPrimary.
        if (version && (version->major_version > 1 || version->minor_version >= 3)) {
            const xcb_window_t root = connection.Screen()->root;
            XcbReply<xcb_randr_get_output_primary_reply_t> primary(
                xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr));
            if (primary && primary->output != XCB_NONE) {
                XcbReply<xcb_randr_get_output_info_reply_t> output(xcb_randr_get_output_info_reply(
                    c, xcb_randr_get_output_info(c, primary->output, XCB_CURRENT_TIME), nullptr));
                // A primary output that is switched off has no CRTC, so the size falls back to the
                // root window.
                if (output && output->crtc != XCB_NONE) {
                    XcbReply<xcb_randr_get_crtc_info_reply_t> crtc(xcb_randr_get_crtc_info_reply(
                        c, xcb_randr_get_crtc_info(c, output->crtc, XCB_CURRENT_TIME), nullptr));
                    if (crtc && crtc->width > 0 && crtc->height > 0)
                        return {crtc->width, crtc->height};
                }
            }
        }
    }
    return RootWindowSize(connection);
}

ScreenDimensions ScreenSize()
{
    const CXConnection connection;
    return PrimaryScreenSizeOn(connection);
}

}  // namespace platform

/*
 * Reads the pointer position and the cursor shown on screen through its own X connection, using
 * XFixes for the cursor image. The constructor checks once whether XFixes can be used. Each query
 * then sends one request and waits for its reply. When the connection is unusable or XFixes is
 * missing, the queries return false and leave their outputs untouched.
 */
#include "cursor.h"

#include "x_connection.h"

#include <xcb/xfixes.h>

namespace platform {

CCursorReader::CCursorReader() : m_connection(std::make_unique<CXConnection>())
{
    if (!m_connection->Usable())
        return;
    xcb_connection_t* c = m_connection->Get();
    const xcb_query_extension_reply_t* xfixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    if (!xfixes || !xfixes->present)
        return;
    // The server answers XFixes requests only after the client has announced its version.
    XcbReply<xcb_xfixes_query_version_reply_t> version(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    // Version 1 or later is enough for the cursor image request; a failed version reply leaves
    // XFixes off.
    m_hasXfixes = version && version->major_version >= 1;
}

CCursorReader::~CCursorReader() = default;

bool CCursorReader::PointerPosition(int& x, int& y) const
{
    if (!m_connection->Usable())
        return false;
    xcb_connection_t* c = m_connection->Get();
    XcbReply<xcb_query_pointer_reply_t> pointer(
        xcb_query_pointer_reply(c, xcb_query_pointer(c, m_connection->Screen()->root), nullptr));
    if (!pointer || !pointer->same_screen)
        return false;
    x = pointer->root_x;
    y = pointer->root_y;
    return true;
}

bool CCursorReader::CurrentCursor(CursorImage& image, int& x, int& y) const
{
    if (!m_hasXfixes || !m_connection->Usable())
        return false;
    xcb_connection_t* c = m_connection->Get();
    XcbReply<xcb_xfixes_get_cursor_image_reply_t> reply(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!reply || reply->width == 0 || reply->height == 0)
        return false;
    // Width times height is computed in size_t, so two large 16-bit sides cannot overflow int.
    const std::size_t count = std::size_t{reply->width} * reply->height;
    // A reply holding fewer pixels than its stated size is refused rather than read past.
    if (static_cast<std::size_t>(xcb_xfixes_get_cursor_image_cursor_image_length(reply.get())) < count)
        return false;
    const uint32_t* pixels = xcb_xfixes_get_cursor_image_cursor_image(reply.get());
    image.width = reply->width;
    image.height = reply->height;
    image.hotX = reply->xhot;
    image.hotY = reply->yhot;
    image.argb.assign(pixels, pixels + count);
    // XFixes gives ARGB pixels only, so no pixel inverts.
    image.invert.clear();
    x = reply->x;
    y = reply->y;
    return true;
}

}  // namespace platform

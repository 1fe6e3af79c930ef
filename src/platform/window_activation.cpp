/*
 * Activates another program's top-level window by its exact title over a private xcb connection.
 * It lists the top-level windows from _NET_CLIENT_LIST, or from the root's children when that list
 * is empty. It reads each window's _NET_WM_NAME as UTF8_STRING, falling back to WM_NAME as STRING.
 * For the first match it sends a _NET_ACTIVE_WINDOW client message to the root, raises the window
 * and waits on a round trip. Replies are malloc'ed by libxcb and freed through CMallocPtr, and the
 * unique_ptr closes the connection on every return path.
 */
#include "window_activation.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace platform {
namespace {

struct CConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
struct CMallocFree {
    void operator()(void* block) const { std::free(block); }
};
template <class T>
using CMallocPtr = std::unique_ptr<T, CMallocFree>;

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    // Waits for the server's reply. only_if_exists is 0, so a missing atom is created. A failed
    // request yields XCB_ATOM_NONE.
    CMallocPtr<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// The property's value, empty when it is missing or of another type.
std::string Property(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property, xcb_atom_t type)
{
    // long_length counts 32-bit units, so at most 4096 bytes come back and a longer value is cut.
    // delete is 0, so the property stays on the window.
    CMallocPtr<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, type, 0, 1024), nullptr));
    // On a type mismatch the server returns the real type and no value; this check turns that case
    // into an empty string.
    if (!reply || reply->type != type)
        return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

// The window manager's list of managed windows, else the root's children (no manager).
std::vector<xcb_window_t> TopLevelWindows(xcb_connection_t* connection, xcb_window_t root)
{
    const std::string list = Property(connection, root, Atom(connection, "_NET_CLIENT_LIST"), XCB_ATOM_WINDOW);
    // Only whole 32-bit window ids are counted: 12 bytes give 3 windows.
    std::vector<xcb_window_t> windows(list.size() / sizeof(xcb_window_t));
    // An empty or missing list falls through to the query tree.
    if (!windows.empty()) {
        std::memcpy(windows.data(), list.data(), windows.size() * sizeof(xcb_window_t));
        return windows;
    }
    CMallocPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr));
    if (tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        windows.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    return windows;
}

}  // namespace

bool ActivateWindowByTitle(const std::string& title)
{
    std::unique_ptr<xcb_connection_t, CConnectionCloser> owner(xcb_connect(nullptr, nullptr));
    xcb_connection_t* connection = owner.get();
    if (xcb_connection_has_error(connection))
        return false;
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(xcb_get_setup(connection));
    if (screen.rem == 0)
        return false;
    const xcb_window_t root = screen.data->root;
    const xcb_atom_t netName = Atom(connection, "_NET_WM_NAME");
    const xcb_atom_t utf8 = Atom(connection, "UTF8_STRING");

    for (xcb_window_t window : TopLevelWindows(connection, root)) {
        std::string name = Property(connection, window, netName, utf8);
        // A window with no UTF-8 name is compared by its legacy WM_NAME.
        if (name.empty())
            name = Property(connection, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING);
        if (name != title)
            continue;
        xcb_client_message_event_t activate{};
        activate.response_type = XCB_CLIENT_MESSAGE;
        activate.format = 32;
        activate.window = window;
        activate.type = Atom(connection, "_NET_ACTIVE_WINDOW");
        activate.data.data32[0] = 1;  // asked for by an application
        activate.data.data32[1] = XCB_CURRENT_TIME;
        // Sent to the root with these masks, so that a window manager selecting them there
        // receives the request.
        xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&activate));
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        // Raises the window directly as well, for a display with no manager to act on the message.
        xcb_configure_window(connection, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        // A round trip: the requests are carried out before the caller goes on.
        CMallocPtr<xcb_get_input_focus_reply_t> sync(
            xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
        // Only the first window with a matching title is activated.
        return true;
    }
    return false;
}

}  // namespace platform

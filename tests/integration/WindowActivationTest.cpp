// A window found by its title is raised above the others.

#include "platform/window_activation.h"

#include "TestEnvironment.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {

// Each test gets its own private X server and an xcb connection to it. The connection is opened
// only after the server is ready and is closed in TearDown.
class WindowActivation : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_x.Ready());
        m_connection = xcb_connect(nullptr, nullptr);
        m_screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    }
    void TearDown() override { xcb_disconnect(m_connection); }

    xcb_window_t MapWindow(const char* title)
    {
        const xcb_window_t window = xcb_generate_id(m_connection);
        xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_screen->root, 0, 0, 50, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, m_screen->root_visual, 0, nullptr);
        xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(std::strlen(title)), title);
        xcb_map_window(m_connection, window);
        SyncWithServer();
        return window;
    }

    // Waiting for a reply forces a round trip, so every earlier request has been handled first.
    void SyncWithServer() { std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr)); }

    // The last query-tree child is the topmost window; 0 comes back when the root has no children.
    xcb_window_t TopWindow()
    {
        SyncWithServer();
        xcb_query_tree_reply_t* tree =
            xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_screen->root), nullptr);
        const int count = xcb_query_tree_children_length(tree);
        const xcb_window_t top = count > 0 ? xcb_query_tree_children(tree)[count - 1] : 0;
        std::free(tree);
        return top;
    }

    testenv::CPrivateXServer m_x;
    xcb_connection_t* m_connection = nullptr;
    xcb_screen_t* m_screen = nullptr;
};

TEST_F(WindowActivation, WindowWithTheTitleComesToTheTop)
{
    // "LumoraUI2" begins with the wanted title, so activation must pick the exact match rather
    // than any window whose title starts with it.
    const xcb_window_t panel = MapWindow("LumoraUI");
    const xcb_window_t other = MapWindow("LumoraUI2");
    // The window mapped second must start on top.
    ASSERT_EQ(TopWindow(), other);

    EXPECT_TRUE(platform::ActivateWindowByTitle("LumoraUI"));
    EXPECT_EQ(TopWindow(), panel);
    // "Lumora" is only a prefix of both titles, so it must match neither and leave the stacking as
    // it was.
    EXPECT_FALSE(platform::ActivateWindowByTitle("Lumora")) << "titles match whole";
    EXPECT_EQ(TopWindow(), panel);
}

}  // namespace

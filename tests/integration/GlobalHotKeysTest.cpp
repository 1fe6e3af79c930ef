// Global hot keys against a private X server, pressed through XTEST (xdotool).

#include "platform/hotkeys.h"

#include "TestEnvironment.h"

#include <chrono>
#include <cstdlib>
#include <gtest/gtest.h>
#include <memory>
#include <poll.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace {

using platform::CGlobalHotKeys;
using platform::VK_F10;
using platform::VK_F9;

// Presses collected until the deadline or until `count` have come.
std::vector<int> WaitForPresses(CGlobalHotKeys& keys, std::size_t count, int timeoutMs = 5000)
{
    // Takes presses already queued before waiting, so one that came earlier is not missed.
    std::vector<int> presses = keys.TakePresses();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (presses.size() < count && std::chrono::steady_clock::now() < deadline) {
        // Waits on the event descriptor in 50 ms slices and wakes as soon as it is readable. One
        // batch can bring more presses than count.
        pollfd entry{keys.EventFd(), POLLIN, 0};
        ::poll(&entry, 1, 50);
        for (int key : keys.TakePresses())
            presses.push_back(key);
    }
    // On timeout, the presses gathered so far are returned, possibly fewer than count.
    return presses;
}

void Xdotool(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    int code = -1;
    testenv::RunCommand(argv, &code);
    // A failed run fails the test. ASSERT here returns only from this helper.
    ASSERT_EQ(code, 0);
}

// A plain X client of the test's own, for grabs and state the class under test must meet.
class CRawClient {
public:
    CRawClient() : m_connection(xcb_connect(nullptr, nullptr))
    {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
    }
    ~CRawClient() { xcb_disconnect(m_connection); }

    bool Grab(xcb_keysym_t symbol, uint16_t modifiers)
    {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(m_connection);
        // The first keycode bound to the keysym. The returned array is malloc'd, hence free.
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, symbol);
        const xcb_keycode_t code = codes[0];
        std::free(codes);
        xcb_key_symbols_free(symbols);
        const xcb_void_cookie_t cookie =
            xcb_grab_key_checked(m_connection, 1, m_root, modifiers, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        xcb_generic_error_t* error = xcb_request_check(m_connection, cookie);
        std::free(error);
        return error == nullptr;
    }

    uint16_t ModifierState()
    {
        xcb_query_pointer_reply_t* reply =
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr);
        const uint16_t mask = reply ? reply->mask : 0;
        std::free(reply);
        return mask;
    }

private:
    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
};

// The keysym for F9, for grabs made by the test's own raw client.
constexpr xcb_keysym_t KEYSYM_F9 = 0xffc6;

class GlobalHotKeys : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_x.Ready()); }
    // Each test gets its own private X server.
    testenv::CPrivateXServer m_x;
};

TEST_F(GlobalHotKeys, PressesArriveWithAndWithoutLockKeys)
{
    CGlobalHotKeys keys;
    ASSERT_TRUE(keys.Register(VK_F9));
    ASSERT_TRUE(keys.Register(VK_F10));
    EXPECT_TRUE(keys.TakePresses().empty());

    Xdotool({"key", "F9"});
    EXPECT_EQ(WaitForPresses(keys, 1), std::vector<int>{VK_F9});
    Xdotool({"key", "F10"});
    EXPECT_EQ(WaitForPresses(keys, 1), std::vector<int>{VK_F10});

    CRawClient observer;
    // With NumLock on, the press carries an extra modifier bit, yet it must still reach the
    // registered key.
    Xdotool({"key", "Num_Lock"});
    ASSERT_NE(observer.ModifierState() & XCB_MOD_MASK_2, 0) << "NumLock did not light";
    Xdotool({"key", "F9"});
    EXPECT_EQ(WaitForPresses(keys, 1), std::vector<int>{VK_F9});

    Xdotool({"key", "Caps_Lock"});
    ASSERT_NE(observer.ModifierState() & XCB_MOD_MASK_LOCK, 0) << "CapsLock did not light";
    // CapsLock and NumLock are both on now. The two presses arrive in order.
    Xdotool({"key", "F10", "F9"});
    EXPECT_EQ(WaitForPresses(keys, 2), (std::vector<int>{VK_F10, VK_F9}));

    // NumLock goes off again, leaving only CapsLock on.
    Xdotool({"key", "Num_Lock"});
    Xdotool({"key", "F10"});
    EXPECT_EQ(WaitForPresses(keys, 1), std::vector<int>{VK_F10});

    keys.Unregister(VK_F9);
    Xdotool({"key", "F9", "F10"});
    // Only F10 is expected, so this waits the whole shorter timeout for a second press that must
    // not come.
    EXPECT_EQ(WaitForPresses(keys, 2, 1000), std::vector<int>{VK_F10});
}

TEST_F(GlobalHotKeys, KeyHeldByAnotherClientIsRefused)
{
    CGlobalHotKeys first;
    CGlobalHotKeys second;
    ASSERT_TRUE(first.Register(VK_F9));
    EXPECT_FALSE(second.Register(VK_F9));
    EXPECT_TRUE(second.Register(VK_F10)) << "a refused key must not affect the other";

    first.Unregister(VK_F9);
    EXPECT_TRUE(second.Register(VK_F9)) << "the key is free again once its holder lets go";
}

TEST_F(GlobalHotKeys, PartlyRefusedKeyLeavesNothingGrabbed)
{
    // Another client holds only F9 with CapsLock: the whole registration fails, and the
    // variants that were granted on the way are given back.
    CRawClient other;
    ASSERT_TRUE(other.Grab(KEYSYM_F9, XCB_MOD_MASK_LOCK));
    CGlobalHotKeys keys;
    EXPECT_FALSE(keys.Register(VK_F9));
    CRawClient third;
    // Succeeds only if the failed Register gave back F9 without modifiers; keys is still alive
    // here, so its destructor played no part.
    EXPECT_TRUE(third.Grab(KEYSYM_F9, 0));
}

TEST(GlobalHotKeysWithoutDisplay, EveryRegistrationFails)
{
    const char* saved = std::getenv("DISPLAY");
    // Copied because a later setenv may change the storage getenv pointed to.
    const std::string savedValue = saved ? saved : "";
    ::setenv("DISPLAY", ":65000", 1);
    {
        // No server answers on that display: registration fails, there is no event descriptor and
        // no presses.
        CGlobalHotKeys keys;
        EXPECT_FALSE(keys.Register(VK_F9));
        EXPECT_EQ(keys.EventFd(), -1);
        EXPECT_TRUE(keys.TakePresses().empty());
    }
    // Restored after the inner block, so the instance is destroyed while the unreachable display
    // is still set.
    if (saved)
        ::setenv("DISPLAY", savedValue.c_str(), 1);
    else
        ::unsetenv("DISPLAY");
}

}  // namespace

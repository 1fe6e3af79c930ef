/*
 * Grabs chosen function keys on the X root window so that their presses arrive on this object's
 * own connection. The constructor connects, takes the first screen's root, loads the keysym table
 * and finds the NumLock bit; it stores SDisplay only when all of this succeeds, so a null
 * m_display makes each method fail or do nothing. Register turns a virtual key into a keysym and
 * then a keycode, grabs it under each lock variant and records it. TakePresses drains queued
 * events and maps key presses back through the recorded grabs, and the destructor ungrabs them
 * all.
 */
#include "hotkeys.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace platform {
namespace {

// Key symbols of the X protocol (keysymdef).
constexpr xcb_keysym_t KEYSYM_F9 = 0xffc6;
constexpr xcb_keysym_t KEYSYM_F10 = 0xffc7;
constexpr xcb_keysym_t KEYSYM_NUM_LOCK = 0xff7f;

struct CConnectionCloser {
    void operator()(xcb_connection_t* connection) const { xcb_disconnect(connection); }
};
struct CKeySymbolsFree {
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};
// Replies, errors, events and keycode lists come from xcb's malloc.
struct CMallocFree {
    void operator()(void* block) const { std::free(block); }
};
template <class T>
using CMallocPtr = std::unique_ptr<T, CMallocFree>;

// Only VK_F9 and VK_F10 map to a symbol; any other virtual key yields XCB_NO_SYMBOL.
xcb_keysym_t KeySymbolOf(int virtualKey)
{
    switch (virtualKey) {
    case VK_F9:
        return KEYSYM_F9;
    case VK_F10:
        return KEYSYM_F10;
    default:
        return XCB_NO_SYMBOL;
    }
}

}  // namespace

struct CGlobalHotKeys::SDisplay {
    struct SGrab {
        int virtualKey;
        xcb_keycode_t keycode;
    };

    std::unique_ptr<xcb_connection_t, CConnectionCloser> connection;
    std::unique_ptr<xcb_key_symbols_t, CKeySymbolsFree> symbols;
    xcb_window_t root = 0;
    uint16_t numLockMask = 0;  // 0 when no key is bound to NumLock
    std::vector<SGrab> grabs;  // keys held with all their lock variants

    xcb_keycode_t KeycodeOf(xcb_keysym_t symbol)
    {
        // The library returns a malloc'd list of every keycode bound to the symbol, ended by
        // XCB_NO_SYMBOL; only the first is used, and a null list also reads as XCB_NO_SYMBOL.
        CMallocPtr<xcb_keycode_t> codes(xcb_key_symbols_get_keycode(symbols.get(), symbol));
        return codes ? codes.get()[0] : XCB_NO_SYMBOL;
    }

    // The modifier bit NumLock sets, looked up because servers bind it differently.
    uint16_t FindNumLockMask()
    {
        const xcb_keycode_t numLock = KeycodeOf(KEYSYM_NUM_LOCK);
        if (numLock == XCB_NO_SYMBOL)
            return 0;
        // Blocks for one round trip. A null reply leaves the mask at 0, so only the two CapsLock
        // variants get grabbed.
        CMallocPtr<xcb_get_modifier_mapping_reply_t> reply(
            xcb_get_modifier_mapping_reply(connection.get(), xcb_get_modifier_mapping(connection.get()), nullptr));
        if (!reply)
            return 0;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply.get());
        const int perModifier = reply->keycodes_per_modifier;
        // The map holds 8 modifier rows of keycodes_per_modifier keycodes each, and the row that
        // holds NumLock gives the bit: row 4 yields 1 << 4 = 16.
        for (int modifier = 0; modifier < 8; ++modifier) {
            for (int i = 0; i < perModifier; ++i) {
                if (codes[modifier * perModifier + i] == numLock)
                    return static_cast<uint16_t>(1u << modifier);
            }
        }
        return 0;
    }

    // An X grab matches the exact modifier state, so each lock combination needs its own grab.
    // That gives 2 entries, or 4 when numLockMask is known.
    std::vector<uint16_t> LockVariants() const
    {
        std::vector<uint16_t> variants = {0, XCB_MOD_MASK_LOCK};
        if (numLockMask != 0) {
            variants.push_back(numLockMask);
            variants.push_back(static_cast<uint16_t>(numLockMask | XCB_MOD_MASK_LOCK));
        }
        return variants;
    }

    void Ungrab(xcb_keycode_t keycode)
    {
        // Releases only this client's grabs, so variants another client holds stay intact.
        for (uint16_t modifiers : LockVariants())
            xcb_ungrab_key(connection.get(), keycode, root, modifiers);
        xcb_flush(connection.get());
    }
};

CGlobalHotKeys::CGlobalHotKeys()
{
    auto display = std::make_unique<SDisplay>();
    display->connection.reset(xcb_connect(nullptr, nullptr));
    // xcb_connect returns a connection in an error state rather than null; returning here destroys
    // the local SDisplay, which disconnects it, and leaves m_display null.
    if (xcb_connection_has_error(display->connection.get()))
        return;
    const xcb_setup_t* setup = xcb_get_setup(display->connection.get());
    const xcb_screen_iterator_t screen = xcb_setup_roots_iterator(setup);
    if (screen.rem == 0)
        return;
    display->root = screen.data->root;
    display->symbols.reset(xcb_key_symbols_alloc(display->connection.get()));
    if (!display->symbols)
        return;
    display->numLockMask = display->FindNumLockMask();
    m_display = std::move(display);
}

CGlobalHotKeys::~CGlobalHotKeys()
{
    if (!m_display)
        return;
    for (const SDisplay::SGrab& grab : m_display->grabs)
        m_display->Ungrab(grab.keycode);
}

bool CGlobalHotKeys::Register(int virtualKey)
{
    if (!m_display || ConnectionLost())
        return false;
    const xcb_keycode_t keycode = m_display->KeycodeOf(KeySymbolOf(virtualKey));
    if (keycode == XCB_NO_SYMBOL)
        return false;
    xcb_connection_t* connection = m_display->connection.get();
    std::vector<xcb_void_cookie_t> cookies;
    // Every variant is requested before any is checked, and each cookie is then checked in the
    // order it was sent.
    for (uint16_t modifiers : m_display->LockVariants()) {
        cookies.push_back(xcb_grab_key_checked(connection, 1, m_display->root, modifiers, keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool granted = true;
    for (const xcb_void_cookie_t& cookie : cookies) {
        CMallocPtr<xcb_generic_error_t> error(xcb_request_check(connection, cookie));
        // BadAccess means another client holds the combination; any other error fails too.
        if (error)
            granted = false;
    }
    // Ungrabbing every variant, including those just granted, leaves nothing of a refused key
    // grabbed.
    if (!granted || ConnectionLost()) {
        m_display->Ungrab(keycode);
        return false;
    }
    m_display->grabs.push_back({virtualKey, keycode});
    return true;
}

void CGlobalHotKeys::Unregister(int virtualKey)
{
    if (!m_display)
        return;
    auto& grabs = m_display->grabs;
    // Only the first entry with this virtual key is released and removed.
    const auto found = std::find_if(grabs.begin(), grabs.end(),
                                    [virtualKey](const SDisplay::SGrab& grab) { return grab.virtualKey == virtualKey; });
    if (found == grabs.end())
        return;
    m_display->Ungrab(found->keycode);
    grabs.erase(found);
}

int CGlobalHotKeys::EventFd() const { return m_display ? xcb_get_file_descriptor(m_display->connection.get()) : -1; }

std::vector<int> CGlobalHotKeys::TakePresses()
{
    std::vector<int> presses;
    if (!m_display)
        return presses;
    // xcb_poll_for_event returns null once the queue is empty, which ends the loop; CMallocPtr
    // frees each event when the next one replaces it.
    while (CMallocPtr<xcb_generic_event_t> event{xcb_poll_for_event(m_display->connection.get())}) {
        // The high bit marks events that another client sent through SendEvent, and masking it
        // lets those count too. Releases, errors and other events are discarded.
        if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
            continue;
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event.get());
        // Each recorded grab with the pressed keycode adds its virtual key, so presses come out in
        // the order the server delivered them.
        for (const SDisplay::SGrab& grab : m_display->grabs) {
            if (grab.keycode == press->detail)
                presses.push_back(grab.virtualKey);
        }
    }
    return presses;
}

bool CGlobalHotKeys::ConnectionLost() const
{
    return m_display && xcb_connection_has_error(m_display->connection.get()) != 0;
}

}  // namespace platform

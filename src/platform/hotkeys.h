#pragma once
// Global hot keys: keys grabbed on the root window of the X display, so that their presses
// reach this program whichever window has the focus.

#include <memory>
#include <vector>

namespace platform {

// Virtual-key numbers of the keys the programs grab.
enum : int {
    VK_F9 = 120,
    VK_F10 = 121,
};

// Owns an X connection of its own. Used by one thread (the engine's UI thread): the owner
// watches EventFd() in its event loop and calls TakePresses() when it becomes readable, so
// presses are handled as ordinary events of that thread.
class CGlobalHotKeys {
public:
    // Connects to $DISPLAY. Without a display every registration fails.
    CGlobalHotKeys();
    // Releases the grabs and disconnects.
    ~CGlobalHotKeys();
    CGlobalHotKeys(const CGlobalHotKeys&) = delete;
    CGlobalHotKeys& operator=(const CGlobalHotKeys&) = delete;

    // Grabs the key alone and with NumLock, CapsLock or both held, so a lit lock key does not
    // disable it. False when the display refuses any of these grabs (another client holds
    // one: BadAccess) or there is no display; then nothing of this key stays grabbed.
    // Blocks for one round trip per grab.
    bool Register(int virtualKey);
    // Releases what Register took; no effect for a key not registered.
    void Unregister(int virtualKey);

    // Readable when presses may be waiting; -1 without a display.
    int EventFd() const;
    // Virtual keys pressed since the last call, oldest first. Never blocks. Also call it
    // once after Register: a grab's round trip can leave presses queued inside the
    // connection, where the descriptor no longer signals them.
    std::vector<int> TakePresses();
    // True once the display connection has failed; EventFd() then stays readable forever.
    bool ConnectionLost() const;

private:
    struct SDisplay;
    std::unique_ptr<SDisplay> m_display;  // null without a display
};

}  // namespace platform

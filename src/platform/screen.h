#pragma once
// The primary screen: its size and copies of its pixels.

#include "screen_size.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace platform {

class CXConnection;

// Copies rectangles of the screen into one buffer reused from frame to frame. One owner
// thread at a time; it holds its own X connection.
class CScreenGrabber {
public:
    enum class Transfer { SharedMemory, Plain };

    // Connects to $DISPLAY. SharedMemory falls back to Plain when the server lacks MIT-SHM.
    explicit CScreenGrabber(Transfer transfer = Transfer::SharedMemory);
    ~CScreenGrabber();
    CScreenGrabber(const CScreenGrabber&) = delete;
    CScreenGrabber& operator=(const CScreenGrabber&) = delete;

    bool Connected() const;
    bool UsesSharedMemory() const { return m_shmSegment != 0; }

    // As ScreenSize() of screen_size.h, over this object's connection (no connect per call).
    ScreenDimensions PrimaryScreenSize() const;

    // Copies the rectangle at (x, y), width x height in root-window pixels, and returns
    // width x height pixels of 4 bytes (blue, green, red, 0xFF), rows top to bottom. What lies
    // off the screen, or everything when the server cannot be read, is black. Valid until the
    // next call; the caller may draw into it. Null for an empty size.
    uint8_t* Grab(int x, int y, int width, int height);

private:
    bool AttachSegment(std::size_t bytes);
    void DetachSegment();
    bool CopyShared(int x, int y, int width, int height, int destX, int destY, int frameWidth);
    bool CopyPlain(int x, int y, int width, int height, int destX, int destY, int frameWidth);

    std::unique_ptr<CXConnection> m_connection;
    bool m_serverHasShm = false;
    uint32_t m_shmSegment = 0;  // xcb_shm_seg_t; 0 = none attached
    uint8_t* m_shmAddress = nullptr;
    std::size_t m_shmBytes = 0;
    std::vector<uint8_t> m_frame;
};

}  // namespace platform

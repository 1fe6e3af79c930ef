/*
 * Copies rectangles of the X root window into a reused frame of 4-byte pixels. Grab clips the
 * request to the root window and blackens the frame when the rectangle is not fully on screen. It
 * then copies the visible part through an MIT-SHM segment, or with a plain GetImage when shared
 * memory is off or fails. The segment is replaced by a larger one whenever a copy needs more
 * bytes. The destructor detaches it while the connection still exists.
 */
#include "screen.h"

#include "x_connection.h"

#include <algorithm>
#include <cstring>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

namespace platform {
namespace {

// Every bit set, so GetImage returns all bit planes of each pixel.
constexpr uint32_t ALL_PLANES = ~0u;

// Only 32-bit little-endian pixels match our frame layout byte for byte; other servers
// (8 or 16 bits deep) are not read.
bool PixelsMatchFrame(const CXConnection& connection)
{
    const xcb_setup_t* setup = xcb_get_setup(connection.Get());
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return false;
    const uint8_t depth = connection.Screen()->root_depth;
    // The first pixmap format with the root's depth decides, so a depth-24 root passes only when
    // that format uses 32 bits per pixel.
    for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem > 0; xcb_format_next(&it)) {
        if (it.data->depth == depth)
            return it.data->bits_per_pixel == 32;
    }
    return false;
}

// Copies rows of 4-byte pixels and makes the unused fourth byte opaque.
void CopyRows(const uint8_t* source, std::size_t sourceStride, int rows, std::size_t rowBytes, uint8_t* dest,
              std::size_t destStride)
{
    for (int y = 0; y < rows; ++y) {
        uint8_t* row = dest + static_cast<std::size_t>(y) * destStride;
        // The source rows are packed at the part's own width, while the destination rows are a
        // whole frame row apart.
        std::memcpy(row, source + static_cast<std::size_t>(y) * sourceStride, rowBytes);
        // Starting at 3 and stepping by 4 reaches the fourth byte of each pixel.
        for (std::size_t i = 3; i < rowBytes; i += 4)
            row[i] = 0xFF;
    }
}

void FillBlack(std::vector<uint8_t>& frame)
{
    for (std::size_t i = 0; i + 3 < frame.size(); i += 4) {
        frame[i] = frame[i + 1] = frame[i + 2] = 0;
        frame[i + 3] = 0xFF;
    }
}

}  // namespace

CScreenGrabber::CScreenGrabber(Transfer transfer) : m_connection(std::make_unique<CXConnection>())
{
    // With Plain transfer or no connection, m_serverHasShm stays false and Grab never tries
    // CopyShared.
    if (!m_connection->Usable() || transfer != Transfer::SharedMemory)
        return;
    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(m_connection->Get(), &xcb_shm_id);
    m_serverHasShm = shm && shm->present;
}

CScreenGrabber::~CScreenGrabber() { DetachSegment(); }

bool CScreenGrabber::Connected() const { return m_connection->Usable(); }

ScreenDimensions CScreenGrabber::PrimaryScreenSize() const { return PrimaryScreenSizeOn(*m_connection); }

bool CScreenGrabber::AttachSegment(std::size_t bytes)
{
    DetachSegment();
    // A private segment readable and writable only by this user, sized exactly for the current
    // request.
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0)
        return false;
    void* address = ::shmat(id, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        ::shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    xcb_connection_t* c = m_connection->Get();
    const xcb_shm_seg_t segment = xcb_generate_id(c);
    // The checked request waits for the server's answer, so a refused attach is known before the
    // segment is ever used.
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, segment, static_cast<uint32_t>(id), 0)));
    // Marked for removal now: the kernel frees it once both sides have detached, even after a crash.
    ::shmctl(id, IPC_RMID, nullptr);
    if (error) {
        ::shmdt(address);
        return false;
    }
    m_shmSegment = segment;
    m_shmAddress = static_cast<uint8_t*>(address);
    m_shmBytes = bytes;
    return true;
}

void CScreenGrabber::DetachSegment()
{
    if (m_shmSegment == 0)
        return;
    // When the connection is no longer usable, only the local mapping is removed.
    if (m_connection->Usable()) {
        xcb_shm_detach(m_connection->Get(), m_shmSegment);
        xcb_flush(m_connection->Get());
    }
    ::shmdt(m_shmAddress);
    m_shmSegment = 0;
    m_shmAddress = nullptr;
    m_shmBytes = 0;
}

bool CScreenGrabber::CopyShared(int x, int y, int width, int height, int destX, int destY, int frameWidth)
{
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    const std::size_t bytes = rowBytes * static_cast<std::size_t>(height);
    // A large enough segment is reused, so after an 800x600 grab (1,920,000 bytes) a 640x480 grab
    // (1,228,800 bytes) attaches nothing new. A failed attach turns shared memory off for all
    // later grabs, and this call falls back to CopyPlain.
    if (bytes > m_shmBytes && !AttachSegment(bytes)) {
        m_serverHasShm = false;
        return false;
    }
    xcb_connection_t* c = m_connection->Get();
    XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, m_connection->Screen()->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ALL_PLANES,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, m_shmSegment, 0),
        nullptr));
    if (!reply || reply->size < bytes)
        return false;
    // The destination stride is the full requested width, and destX and destY place the visible
    // part inside the frame.
    const std::size_t frameStride = static_cast<std::size_t>(frameWidth) * 4;
    CopyRows(m_shmAddress, rowBytes, height, rowBytes,
             m_frame.data() + static_cast<std::size_t>(destY) * frameStride + static_cast<std::size_t>(destX) * 4,
             frameStride);
    return true;
}

bool CScreenGrabber::CopyPlain(int x, int y, int width, int height, int destX, int destY, int frameWidth)
{
    xcb_connection_t* c = m_connection->Get();
    XcbReply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_connection->Screen()->root, static_cast<int16_t>(x),
                      static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height),
                      ALL_PLANES),
        nullptr));
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < rowBytes * height)
        return false;
    const std::size_t frameStride = static_cast<std::size_t>(frameWidth) * 4;
    CopyRows(xcb_get_image_data(reply.get()), rowBytes, height, rowBytes,
             m_frame.data() + static_cast<std::size_t>(destY) * frameStride + static_cast<std::size_t>(destX) * 4,
             frameStride);
    return true;
}

uint8_t* CScreenGrabber::Grab(int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    const std::size_t frameBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    m_frame.resize(frameBytes);

    // The part of the rectangle that lies on the root window, in 64 bits so that no
    // coordinate from the settings can overflow.
    ScreenDimensions root;
    // root stays at its default when the connection is unusable or the pixel layout does not
    // match, so the clipped part is empty and the frame stays black.
    if (m_connection->Usable() && PixelsMatchFrame(*m_connection))
        root = RootWindowSize(*m_connection);
    const int64_t left = std::max<int64_t>(x, 0);
    const int64_t top = std::max<int64_t>(y, 0);
    const int64_t right = std::min<int64_t>(int64_t{x} + width, root.width);
    const int64_t bottom = std::min<int64_t>(int64_t{y} + height, root.height);
    // Example: x = -10 and width 100 on a 1920-pixel-wide root give left 0, right 90 and destX 10.
    // That is not covered, so the frame is blackened and then 90 columns are copied in from column
    // 10.
    const bool covered = left == x && top == y && right == int64_t{x} + width && bottom == int64_t{y} + height;
    if (!covered)
        FillBlack(m_frame);
    // No pixel of the rectangle is on the root window, so the black frame is the result.
    if (left >= right || top >= bottom)
        return m_frame.data();

    const int partX = static_cast<int>(left);
    const int partY = static_cast<int>(top);
    const int partWidth = static_cast<int>(right - left);
    const int partHeight = static_cast<int>(bottom - top);
    const int destX = static_cast<int>(left - x);
    const int destY = static_cast<int>(top - y);
    bool copied = false;
    if (m_serverHasShm)
        copied = CopyShared(partX, partY, partWidth, partHeight, destX, destY, width);
    if (!copied)
        copied = CopyPlain(partX, partY, partWidth, partHeight, destX, destY, width);
    // A fully covered frame was not blackened beforehand and would still hold the previous frame's
    // pixels, so it is blackened now.
    if (!copied && covered)
        FillBlack(m_frame);
    return m_frame.data();
}

}  // namespace platform

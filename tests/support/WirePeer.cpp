/*
 * Speaks the window message protocol directly over Unix sockets, one connection per frame. Frames
 * are packed and unpacked byte by byte with the little-endian helpers. SendFrame builds a frame,
 * SendRawBytes sends it and reads the reply, and ReadUntilClosed collects bytes on both sides.
 * CListeningWindow binds a socket path and runs Serve on its own thread. Serve accepts connections
 * one at a time, stores each decoded frame under m_lock and wakes WaitFor. Close stops that thread
 * through a pipe.
 */
#include "WirePeer.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testenv {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kFrameBytes = 24;

int Connect(const std::string& title)
{
    const std::string path = WindowSocketPath(title);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    // Copying size + 1 bytes includes the terminator; the check above keeps it inside sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool WriteAll(int fd, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // MSG_NOSIGNAL makes a peer that has hung up produce an error here instead of a SIGPIPE
        // that would kill the test.
        const ssize_t n = ::send(fd, bytes, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Reads until the peer hangs up, `limit` bytes have come, or the deadline passes.
std::string ReadUntilClosed(int fd, std::size_t limit, Clock::time_point deadline)
{
    std::string data;
    char buffer[256];
    // The limit is checked only before each read, so up to 255 extra bytes can arrive. For
    // example, a 30-byte frame read with limit 24 returns all 30 bytes.
    while (data.size() < limit) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd entry{fd, POLLIN, 0};
        if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0)
            break;
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        data.append(buffer, static_cast<std::size_t>(n));
    }
    return data;
}

template <class T>
void PutLittleEndian(unsigned char* out, T value)
{
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[i] = static_cast<unsigned char>(static_cast<uint64_t>(value) >> (8 * i));
}

template <class T>
T GetLittleEndian(const unsigned char* in)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i)
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return static_cast<T>(value);
}

}  // namespace

std::string WindowSocketPath(const std::string& title)
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    const std::string folder = runtime && *runtime ? std::string(runtime) + "/lumora"
                                                   : "/tmp/lumora-" + std::to_string(::getuid());
    return folder + "/" + title;
}

uint64_t NextSequence()
{
    static std::atomic<uint64_t> counter{0};
    // Pre-increment makes the first number 1 and each number unique across threads.
    return ++counter;
}

std::optional<int64_t> SendFrame(const std::string& title, uint32_t message, int64_t wParam, int64_t lParam,
                                 int timeoutMs)
{
    unsigned char frame[kFrameBytes] = {};
    // Bytes 4-7 are never written, so the zero-initialised frame supplies the uint32 0 of the
    // format.
    PutLittleEndian(frame, message);
    PutLittleEndian(frame + 8, wParam);
    PutLittleEndian(frame + 16, lParam);
    const std::optional<std::string> answer =
        SendRawBytes(title, std::string(reinterpret_cast<const char*>(frame), kFrameBytes), timeoutMs);
    // SendRawBytes returns an empty string when nothing came back, and this size check turns that
    // into nullopt.
    if (!answer || answer->size() != 8)
        return std::nullopt;
    return GetLittleEndian<int64_t>(reinterpret_cast<const unsigned char*>(answer->data()));
}

std::optional<std::string> SendRawBytes(const std::string& title, const std::string& bytes, int timeoutMs)
{
    const int fd = Connect(title);
    if (fd < 0)
        return std::nullopt;
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string answer;
    if (WriteAll(fd, bytes.data(), bytes.size())) {
        // Said all: a receiver waiting for the rest of a short frame learns there is none.
        ::shutdown(fd, SHUT_WR);
        answer = ReadUntilClosed(fd, 1 << 16, deadline);
    }
    ::close(fd);
    return answer;
}

int ConnectSilently(const std::string& title) { return Connect(title); }

CListeningWindow::CListeningWindow(const std::string& title) : m_path(WindowSocketPath(title))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (m_path.size() >= sizeof address.sun_path || ::pipe2(m_stopPipe, O_CLOEXEC) != 0)
        return;
    std::memcpy(address.sun_path, m_path.c_str(), m_path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(m_path.c_str());
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0) {
        if (fd >= 0)
            ::close(fd);
        return;
    }
    m_listenFd = fd;
    // The thread starts last, after m_listenFd is set, because Serve polls that descriptor. On any
    // earlier failure there is no thread and Close does nothing.
    m_thread = std::thread([this] { Serve(); });
}

CListeningWindow::~CListeningWindow()
{
    Close();
    for (int fd : m_stopPipe) {
        if (fd >= 0)
            ::close(fd);
    }
}

void CListeningWindow::Close()
{
    if (m_listenFd < 0)
        return;
    // The byte wakes Serve's poll. The join waits for Serve to return before the listening
    // descriptor is closed under it.
    [[maybe_unused]] const ssize_t written = ::write(m_stopPipe[1], "x", 1);
    m_thread.join();
    ::close(m_listenFd);
    m_listenFd = -1;
    ::unlink(m_path.c_str());
}

std::vector<CListeningWindow::SReceived> CListeningWindow::Received()
{
    std::lock_guard lock(m_lock);
    return m_received;
}

void CListeningWindow::Clear()
{
    std::lock_guard lock(m_lock);
    m_received.clear();
}

bool CListeningWindow::WaitFor(uint32_t message, std::size_t count, int timeoutMs)
{
    std::unique_lock lock(m_lock);
    // The predicate counts every frame of this message received since the last Clear, not just new
    // ones. For example, with count 2 and one frame already there, the wait ends after one more
    // arrives.
    return m_arrived.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t seen = 0;
        for (const SReceived& frame : m_received)
            seen += frame.message == message ? 1 : 0;
        return seen >= count;
    });
}

void CListeningWindow::Serve()
{
    for (;;) {
        pollfd entries[2] = {{m_listenFd, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
        if (::poll(entries, 2, -1) < 0 && errno != EINTR)
            return;
        // The stop pipe is checked first, so a connection pending at shutdown is dropped.
        if (entries[1].revents != 0)
            return;
        if (entries[0].revents == 0)
            continue;
        const int connection = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // Connections are served one at a time, so a client that sends nothing holds up later
        // frames for up to 5 s.
        const std::string frame = ReadUntilClosed(connection, kFrameBytes, Clock::now() + std::chrono::seconds(5));
        // A frame of any length other than 24 bytes is not recorded and gets no answer; its
        // connection is just closed.
        if (frame.size() == kFrameBytes) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(frame.data());
            // The sequence number is taken before the answer is sent, so a NextSequence call made
            // after SendFrame returns always gets a higher number.
            const SReceived received{GetLittleEndian<uint32_t>(bytes), GetLittleEndian<int64_t>(bytes + 8),
                                     GetLittleEndian<int64_t>(bytes + 16), NextSequence()};
            {
                std::lock_guard lock(m_lock);
                m_received.push_back(received);
            }
            m_arrived.notify_all();
            unsigned char answer[8] = {};
            WriteAll(connection, answer, sizeof answer);
        }
        ::close(connection);
    }
}

}  // namespace testenv

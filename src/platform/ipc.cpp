/*
 * Implements titled endpoints as Unix stream sockets, together with the synchronous send that
 * talks to them. Listen takes an exclusive flock on a companion .owner file, binds the socket, and
 * puts it and a timer into one epoll set. Dispatch accepts connections from the same user, reads
 * each until it holds exactly one frame, runs the handler and writes the answer, while the timer
 * drops peers that stay silent past their deadline. A process-wide table records which thread owns
 * each listening endpoint. While SendIpcMessage waits to connect, send or receive, it uses that
 * table to dispatch the calling thread's own endpoints.
 */
#include "ipc.h"

#include "runtime_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Connections kept waiting for their frame; beyond this the oldest is dropped.
constexpr std::size_t kMaxWaitingConnections = 32;
// How long a connection may stay silent before it is dropped.
constexpr auto kSilentPeerLimit = std::chrono::milliseconds(IPC_SEND_TIMEOUT_MS);

// One entry per listening endpoint: Listen adds it and Close removes it.
struct RegisteredEndpoint {
    CIpcEndpoint* endpoint;
    std::thread::id thread;
};

// Endpoints add and remove themselves on their own thread; senders of any thread look up
// their own thread's endpoints. Guarded by g_endpointsLock.
std::mutex g_endpointsLock;
std::vector<RegisteredEndpoint> g_endpoints;

void Register(CIpcEndpoint* endpoint)
{
    const std::lock_guard<std::mutex> lock(g_endpointsLock);
    g_endpoints.push_back({endpoint, std::this_thread::get_id()});
}

void Unregister(CIpcEndpoint* endpoint)
{
    const std::lock_guard<std::mutex> lock(g_endpointsLock);
    std::erase_if(g_endpoints, [endpoint](const RegisteredEndpoint& entry) { return entry.endpoint == endpoint; });
}

std::vector<CIpcEndpoint*> OwnEndpoints()
{
    const std::lock_guard<std::mutex> lock(g_endpointsLock);
    std::vector<CIpcEndpoint*> own;
    for (const RegisteredEndpoint& entry : g_endpoints) {
        if (entry.thread == std::this_thread::get_id())
            own.push_back(entry.endpoint);
    }
    return own;
}

bool IsRegistered(CIpcEndpoint* endpoint)
{
    const std::lock_guard<std::mutex> lock(g_endpointsLock);
    return std::any_of(g_endpoints.begin(), g_endpoints.end(),
                       [endpoint](const RegisteredEndpoint& entry) { return entry.endpoint == endpoint; });
}

// The socket path of a title, or empty when the title cannot name a socket there.
std::string SocketPath(const std::string& title)
{
    // Rejects names that would leave the folder or be cut short: empty, dot names, any slash or an
    // embedded NUL.
    if (title.empty() || title == "." || title == ".." || title.find('/') != std::string::npos ||
        title.find('\0') != std::string::npos)
        return {};
    const std::string folder = RuntimeFolder();
    // The title is appended straight to the folder, and the sum must stay below sun_path's size so
    // that the terminating NUL also fits.
    if (folder.empty() || folder.size() + title.size() >= sizeof(sockaddr_un::sun_path))
        return {};
    return folder + title;
}

sockaddr_un SocketAddress(const std::string& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies the terminating NUL too; SocketPath's length check keeps this inside sun_path.
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return address;
}

enum class ConnectResult { Connected, Busy, Absent };

// A backlog that is full still means a live owner.
ConnectResult Connect(int fd, const std::string& path)
{
    const sockaddr_un address = SocketAddress(path);
    for (;;) {
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            return ConnectResult::Connected;
        if (errno == EINTR)
            continue;
        // On a non-blocking Unix socket, EAGAIN reports a full backlog. Any other error, such as
        // ENOENT or ECONNREFUSED, counts as no owner.
        return errno == EAGAIN ? ConnectResult::Busy : ConnectResult::Absent;
    }
}

CFileDescriptor NewSocket() { return CFileDescriptor(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)); }

void PutLittleEndian(unsigned char* out, uint64_t value, std::size_t bytes)
{
    // Byte i holds bits 8i to 8i+7, so the value 0x0102 written in 2 bytes gives 0x02 then 0x01.
    // Negative int64 values round-trip through the uint64 cast: -1 becomes eight 0xFF bytes.
    for (std::size_t i = 0; i < bytes; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint64_t GetLittleEndian(const unsigned char* in, std::size_t bytes)
{
    uint64_t value = 0;
    for (std::size_t i = 0; i < bytes; ++i)
        value |= static_cast<uint64_t>(in[i]) << (8 * i);
    return value;
}

// Waits until fd has the events or `until` has passed (fd -1: until then), handling
// messages to this thread's own endpoints meanwhile. True when fd is ready.
bool WaitServingOwnEndpoints(int fd, short events, Clock::time_point until)
{
    for (;;) {
        // Recomputed on every pass, so EINTR and dispatch rounds never extend the wait. Less than
        // 1 ms left truncates to 0 and ends the wait.
        const auto leftMs = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (leftMs <= 0)
            return false;
        // Fetched again on each pass because a handler may create or destroy endpoints. poll
        // ignores an fd of -1, so in that case only the endpoints can wake it.
        const std::vector<CIpcEndpoint*> own = OwnEndpoints();
        std::vector<pollfd> watched = {{fd, events, 0}};
        for (const CIpcEndpoint* endpoint : own)
            watched.push_back({endpoint->EventFd(), POLLIN, 0});
        const int ready = ::poll(watched.data(), watched.size(), static_cast<int>(leftMs));
        if (ready < 0 && errno != EINTR)
            return false;
        if (ready <= 0)
            continue;
        if (watched[0].revents != 0)
            return true;
        // One endpoint at a time: its handler may create or destroy endpoints.
        for (std::size_t i = 1; i < watched.size(); ++i) {
            if (watched[i].revents != 0 && IsRegistered(own[i - 1])) {
                own[i - 1]->Dispatch();
                break;
            }
        }
    }
}

}  // namespace

CIpcEndpoint::CIpcEndpoint() : m_alive(std::make_shared<bool>(true)) {}

CIpcEndpoint::~CIpcEndpoint()
{
    Close();
    *m_alive = false;
}

bool CIpcEndpoint::Listen(const std::string& title, const std::vector<uint32_t>& messages, IpcHandler handler)
{
    // Any earlier title is released first, so a failed Listen leaves the endpoint closed.
    Close();
    const std::string path = SocketPath(title);
    if (path.empty())
        return false;
    // flock is released when ownerLock closes, and LOCK_NB makes a lock held elsewhere fail at
    // once instead of waiting. O_NOFOLLOW refuses a symlink in place of the lock file.
    CFileDescriptor ownerLock(::open((path + ".owner").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!ownerLock.Valid() || ::flock(ownerLock.Get(), LOCK_EX | LOCK_NB) != 0)
        return false;

    CFileDescriptor listenFd = NewSocket();
    const sockaddr_un address = SocketAddress(path);
    const auto bindSocket = [&] {
        return ::bind(listenFd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    };
    if (!listenFd.Valid())
        return false;
    // EADDRINUSE while we hold the owner lock means the socket file is left over from a gone
    // owner, or belongs to a foreign listener. The file is unlinked and bound again only if the
    // probe finds nobody (Absent).
    if (!bindSocket()) {
        if (errno != EADDRINUSE)
            return false;
        // Someone outside our programs may listen there without the owner lock.
        const CFileDescriptor probe = NewSocket();
        if (!probe.Valid() || Connect(probe.Get(), path) != ConnectResult::Absent)
            return false;
        ::unlink(path.c_str());
        if (!bindSocket())
            return false;
    }
    CFileDescriptor eventFd(::epoll_create1(EPOLL_CLOEXEC));
    CFileDescriptor timerFd(::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC));
    // Backlog of 16: once it is full, senders see Busy and retry.
    bool ok = ::listen(listenFd.Get(), 16) == 0 && eventFd.Valid() && timerFd.Valid();
    for (const int fd : {listenFd.Get(), timerFd.Get()}) {
        epoll_event event{};
        event.events = EPOLLIN;
        // data.fd is how Dispatch tells the ready descriptors apart.
        event.data.fd = fd;
        ok = ok && ::epoll_ctl(eventFd.Get(), EPOLL_CTL_ADD, fd, &event) == 0;
    }
    // Members are assigned only after every step succeeds; on failure the local descriptors close
    // themselves.
    if (!ok) {
        ::unlink(path.c_str());
        return false;
    }
    m_ownerLock = std::move(ownerLock);
    m_listenFd = std::move(listenFd);
    m_eventFd = std::move(eventFd);
    m_timerFd = std::move(timerFd);
    m_socketPath = path;
    m_messages = messages;
    m_handler = std::move(handler);
    // Makes this endpoint visible to sends that wait on this thread.
    Register(this);
    return true;
}

void CIpcEndpoint::Close()
{
    if (!m_listenFd.Valid())
        return;
    // Unregistered first, so a send waiting on this thread stops dispatching it.
    Unregister(this);
    // Unlinked while the owner lock is still held, so no new owner's socket goes with it.
    ::unlink(m_socketPath.c_str());
    m_connections.clear();
    m_listenFd.Reset();
    m_eventFd.Reset();
    m_timerFd.Reset();
    m_ownerLock.Reset();
    m_socketPath.clear();
    m_handler = nullptr;
}

void CIpcEndpoint::Dispatch()
{
    if (!m_eventFd.Valid())
        return;
    // The copied flag stays readable after a handler destroys this object, and the loop then
    // returns without touching any member.
    const std::shared_ptr<bool> alive = m_alive;
    epoll_event events[16];
    // A timeout of 0 makes this call non-blocking. It takes at most 16 events; the set is
    // level-triggered, so any remaining events are reported again by the next call.
    const int count = ::epoll_wait(m_eventFd.Get(), events, 16, 0);
    for (int i = 0; i < count; ++i) {
        const int fd = events[i].data.fd;
        if (fd == m_listenFd.Get()) {
            AcceptConnections();
        } else if (fd == m_timerFd.Get()) {
            uint64_t expirations = 0;
            // Reading the expiration count clears the timer's readability; the deadlines
            // themselves are checked below.
            [[maybe_unused]] const ssize_t ignored = ::read(fd, &expirations, sizeof expirations);
        } else {
            ReadConnection(fd);
            if (!*alive)
                return;
        }
    }
    // Runs after every pass, whatever woke it, and then re-arms the timer for the connections
    // left.
    ExpireConnections();
    ArmTimer();
}

void CIpcEndpoint::AcceptConnections()
{
    for (;;) {
        // The listening socket is non-blocking, so accept4 fails with EAGAIN once the queue is
        // empty and the loop returns.
        CFileDescriptor fd(::accept4(m_listenFd.Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd.Valid()) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        if (::getsockopt(fd.Get(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid())
            continue;  // another user's connection: closed unread
        // m_connections is in arrival order, so front() is the oldest; with 32 waiting, the new
        // connection replaces it.
        if (m_connections.size() >= kMaxWaitingConnections)
            Drop(m_connections.front()->fd.Get());
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd.Get();
        // If the descriptor cannot be watched, continue closes it.
        if (::epoll_ctl(m_eventFd.Get(), EPOLL_CTL_ADD, fd.Get(), &event) != 0)
            continue;
        auto connection = std::make_unique<Connection>();
        connection->fd = std::move(fd);
        // Each peer gets IPC_SEND_TIMEOUT_MS from acceptance to deliver its whole frame.
        connection->deadline = Clock::now() + kSilentPeerLimit;
        m_connections.push_back(std::move(connection));
    }
}

void CIpcEndpoint::ReadConnection(int fd)
{
    const auto found = std::find_if(m_connections.begin(), m_connections.end(),
                                    [fd](const std::unique_ptr<Connection>& c) { return c->fd.Get() == fd; });
    if (found == m_connections.end())
        return;
    Connection& connection = **found;
    bool complete = false;
    for (;;) {
        // The buffer is one byte longer than a frame, so a 25th byte reveals an overlong frame.
        const ssize_t got = ::recv(fd, connection.frame + connection.received, sizeof connection.frame - connection.received, 0);
        if (got > 0) {
            connection.received += static_cast<std::size_t>(got);
            if (connection.received > IPC_FRAME_SIZE)
                return Drop(fd);  // long frame
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        // End of data or nothing more for now: a whole frame is complete either way.
        complete = connection.received == IPC_FRAME_SIZE && (got == 0 || errno == EAGAIN || errno == EWOULDBLOCK);
        // With 24 bytes and EAGAIN the frame is handled. With 10 bytes and EAGAIN the loop breaks
        // to wait for more. With 10 bytes and end of data, or any other error, the connection is
        // dropped.
        if (!complete && (got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)))
            return Drop(fd);  // short frame or a broken connection
        break;
    }
    if (!complete)
        return;

    // Removed from the table and from the epoll set before the handler runs, so a nested Dispatch
    // cannot read it again. The local pointer keeps the socket open for the answer.
    std::unique_ptr<Connection> taken = std::move(*found);
    m_connections.erase(found);
    ::epoll_ctl(m_eventFd.Get(), EPOLL_CTL_DEL, fd, nullptr);
    IpcMessage message;
    // Bytes 4 to 7, the format's zero field, are skipped.
    message.message = static_cast<uint32_t>(GetLittleEndian(taken->frame, 4));
    message.wParam = static_cast<int64_t>(GetLittleEndian(taken->frame + 8, 8));
    message.lParam = static_cast<int64_t>(GetLittleEndian(taken->frame + 16, 8));
    // Returning closes the socket, so the sender reads end of data and gets nullopt.
    if (std::find(m_messages.begin(), m_messages.end(), message.message) == m_messages.end())
        return;  // unknown message: closed unanswered
    // A copy: the handler may close or destroy this endpoint.
    const IpcHandler handler = m_handler;
    const int64_t result = handler(message);
    unsigned char answer[IPC_ANSWER_SIZE];
    PutLittleEndian(answer, static_cast<uint64_t>(result), sizeof answer);
    // MSG_DONTWAIT keeps a sender that stopped reading from stalling this thread, and MSG_NOSIGNAL
    // avoids SIGPIPE if it has left. The socket closes when taken goes out of scope.
    [[maybe_unused]] const ssize_t sent = ::send(taken->fd.Get(), answer, sizeof answer, MSG_NOSIGNAL | MSG_DONTWAIT);
}

void CIpcEndpoint::Drop(int fd)
{
    ::epoll_ctl(m_eventFd.Get(), EPOLL_CTL_DEL, fd, nullptr);
    std::erase_if(m_connections, [fd](const std::unique_ptr<Connection>& c) { return c->fd.Get() == fd; });
}

void CIpcEndpoint::ExpireConnections()
{
    const Clock::time_point now = Clock::now();
    // The fds are collected first because Drop erases from m_connections, which would invalidate
    // this loop's iterators.
    std::vector<int> expired;
    for (const std::unique_ptr<Connection>& connection : m_connections) {
        if (connection->deadline <= now)
            expired.push_back(connection->fd.Get());
    }
    for (const int fd : expired)
        Drop(fd);
}

void CIpcEndpoint::ArmTimer()
{
    if (!m_timerFd.Valid())
        return;
    itimerspec timer{};
    // A zero itimerspec disarms the timer, which is what happens when no connection is waiting.
    if (!m_connections.empty()) {
        Clock::time_point earliest = m_connections.front()->deadline;
        for (const std::unique_ptr<Connection>& connection : m_connections)
            earliest = std::min(earliest, connection->deadline);
        // At least 1 ns, because a zero value would disarm the timer instead of firing it. For
        // example, 2.5 s left splits into tv_sec 2 and tv_nsec 500000000.
        const auto waitNs = std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::nanoseconds>(earliest - Clock::now()).count());
        timer.it_value.tv_sec = static_cast<time_t>(waitNs / 1000000000);
        timer.it_value.tv_nsec = static_cast<long>(waitNs % 1000000000);
    }
    ::timerfd_settime(m_timerFd.Get(), 0, &timer, nullptr);
}

bool FindIpcWindow(const std::string& title)
{
    const std::string path = SocketPath(title);
    const CFileDescriptor fd = NewSocket();
    // Busy also counts as present. The probe closes at once, and the receiver treats that as a
    // short frame and drops it.
    return !path.empty() && fd.Valid() && Connect(fd.Get(), path) != ConnectResult::Absent;
}

std::optional<int64_t> SendIpcMessage(const std::string& title, const IpcMessage& message, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string path = SocketPath(title);
    const CFileDescriptor fd = NewSocket();
    if (path.empty() || !fd.Valid())
        return std::nullopt;
    for (;;) {
        const ConnectResult result = Connect(fd.Get(), path);
        if (result == ConnectResult::Connected)
            break;
        // Only Busy is retried, in slices of at most 10 ms that serve this thread's endpoints,
        // until the overall deadline.
        if (result == ConnectResult::Absent || Clock::now() >= deadline)
            return std::nullopt;
        // A full backlog: the receiver is busy, maybe with a message of ours.
        WaitServingOwnEndpoints(-1, 0, std::min(deadline, Clock::now() + std::chrono::milliseconds(10)));
    }

    // Zero-initialised, so bytes 4 to 7 carry the format's zero field.
    unsigned char frame[IPC_FRAME_SIZE] = {};
    PutLittleEndian(frame, message.message, 4);
    PutLittleEndian(frame + 8, static_cast<uint64_t>(message.wParam), 8);
    PutLittleEndian(frame + 16, static_cast<uint64_t>(message.lParam), 8);
    for (std::size_t sent = 0; sent < sizeof frame;) {
        // When the socket buffer is full, the loop waits for POLLOUT while serving its own
        // endpoints. The deadline check after each step bounds the whole loop.
        const ssize_t n = ::send(fd.Get(), frame + sent, sizeof frame - sent, MSG_NOSIGNAL);
        if (n > 0)
            sent += static_cast<std::size_t>(n);
        else if (n < 0 && errno == EINTR)
            continue;
        else if (n < 0 && errno == EAGAIN)
            WaitServingOwnEndpoints(fd.Get(), POLLOUT, deadline);
        else
            return std::nullopt;
        if (Clock::now() >= deadline)
            return std::nullopt;
    }

    unsigned char answer[IPC_ANSWER_SIZE];
    std::size_t received = 0;
    while (received < sizeof answer) {
        // False means the deadline passed or poll failed.
        if (!WaitServingOwnEndpoints(fd.Get(), POLLIN, deadline))
            return std::nullopt;
        // End of data means the receiver closed without answering, as it does for a message it
        // does not know.
        const ssize_t n = ::recv(fd.Get(), answer + received, sizeof answer - received, 0);
        if (n > 0)
            received += static_cast<std::size_t>(n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            return std::nullopt;  // dropped unanswered
    }
    return static_cast<int64_t>(GetLittleEndian(answer, sizeof answer));
}

}  // namespace platform

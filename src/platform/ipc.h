#pragma once
// Windows found by title and synchronous messages between the programs. A window titled T
// is a listening Unix stream socket named T in the runtime folder. One message: the sender
// connects and writes 24 bytes, little-endian (uint32 message, uint32 0, int64 wParam,
// int64 lParam); the receiver handles it and answers 8 bytes (int64 result); the
// connection closes. Outside tools speak this format.
//
// Threads: endpoints belong to the thread that created them (the user-interface thread);
// they are dispatched and destroyed there only. Sends may come from any thread, but only
// a send made on an endpoint's own thread handles that endpoint's messages while it waits.

#include "file_descriptor.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

constexpr std::size_t IPC_FRAME_SIZE = 24;
constexpr std::size_t IPC_ANSWER_SIZE = 8;
constexpr int IPC_SEND_TIMEOUT_MS = 5000;

struct IpcMessage {
    uint32_t message = 0;
    int64_t wParam = 0;
    int64_t lParam = 0;
};

// The handler's result is the answer. It runs on the endpoint's thread, possibly inside a
// send of that thread; it must not destroy its own endpoint synchronously.
using IpcHandler = std::function<int64_t(const IpcMessage&)>;

// A window: listens under a title and handles the messages it knows. Everything it waits
// for is behind one descriptor (EventFd), so an event loop watches that and calls Dispatch.
class CIpcEndpoint {
public:
    CIpcEndpoint();
    ~CIpcEndpoint();
    CIpcEndpoint(const CIpcEndpoint&) = delete;
    CIpcEndpoint& operator=(const CIpcEndpoint&) = delete;

    // Takes the title. A stale socket of a dead owner is replaced; a live owner's never.
    // Fails when the title is taken, invalid, or the runtime folder is refused. Messages
    // not in `messages`, frames of another length and other users' connections are
    // dropped unanswered.
    bool Listen(const std::string& title, const std::vector<uint32_t>& messages, IpcHandler handler);
    void Close();
    bool IsListening() const { return m_listenFd.Valid(); }

    // Readable when Dispatch has work: a connection, a frame, or a silent peer's deadline.
    int EventFd() const { return m_eventFd.Get(); }
    // Does the waiting work without blocking: accepts, reads, handles complete frames,
    // answers them, and drops connections that stayed silent past their deadline.
    void Dispatch();

private:
    struct Connection {
        CFileDescriptor fd;
        unsigned char frame[IPC_FRAME_SIZE + 1];  // one byte more shows a long frame
        std::size_t received = 0;
        std::chrono::steady_clock::time_point deadline;
    };

    void AcceptConnections();
    void ReadConnection(int fd);
    void Drop(int fd);
    void ExpireConnections();
    void ArmTimer();

    CFileDescriptor m_ownerLock;  // held while listening: our programs never replace a live owner
    CFileDescriptor m_listenFd;
    CFileDescriptor m_eventFd;    // epoll set: the listening socket, the connections, the timer
    CFileDescriptor m_timerFd;    // fires at the earliest connection deadline
    std::string m_socketPath;
    std::vector<uint32_t> m_messages;
    IpcHandler m_handler;
    std::vector<std::unique_ptr<Connection>> m_connections;
    // Cleared when the endpoint goes away, so a Dispatch whose handler destroyed it stops.
    std::shared_ptr<bool> m_alive;
};

// True when a window with this title exists: a connection to it succeeds.
bool FindIpcWindow(const std::string& title);

// Sends one message and waits for the answer, at most timeoutMs. While it waits, messages
// to the calling thread's own endpoints are handled. nullopt when there is no such window,
// the receiver dropped the message or did not answer in time.
std::optional<int64_t> SendIpcMessage(const std::string& title, const IpcMessage& message,
                                      int timeoutMs = IPC_SEND_TIMEOUT_MS);

}  // namespace platform

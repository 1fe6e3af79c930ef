#pragma once
// A client and a listening window of the programs' message protocol, written from the wire
// format alone (one Unix stream socket per window title in $XDG_RUNTIME_DIR/lumora/, a
// 24-byte little-endian frame: uint32 message, uint32 0, int64 wParam, int64 lParam; an 8-byte
// int64 answer), so tests check the format itself, not only our code against itself.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testenv {

// Path of the socket of the window with this title.
std::string WindowSocketPath(const std::string& title);

// A process-wide counter that orders events seen by different threads of a test.
uint64_t NextSequence();

// Sends one message and waits up to timeoutMs for the answer. Empty when no window has the
// title or no answer came.
std::optional<int64_t> SendFrame(const std::string& title, uint32_t message, int64_t wParam = 0, int64_t lParam = 0,
                                 int timeoutMs = 5000);

// Connects, writes the bytes as they stand and closes its sending side, then waits up to
// timeoutMs for the peer to answer or hang up. Returns the bytes the peer sent back; empty when it could not connect.
std::optional<std::string> SendRawBytes(const std::string& title, const std::string& bytes, int timeoutMs = 2000);

// Connects to the window and holds the connection open without sending anything; -1 when
// it could not connect. The caller closes the descriptor.
int ConnectSilently(const std::string& title);

// A window of the test's own (e.g. the control panel's "LumoraUI"), served by a thread.
// Records every frame in order with a sequence number taken before it answers, and answers 0.
class CListeningWindow {
public:
    struct SReceived {
        uint32_t message;
        int64_t wParam;
        int64_t lParam;
        uint64_t sequence;
    };

    explicit CListeningWindow(const std::string& title);
    ~CListeningWindow();
    CListeningWindow(const CListeningWindow&) = delete;
    CListeningWindow& operator=(const CListeningWindow&) = delete;

    bool Listening() const { return m_listenFd >= 0; }
    std::vector<SReceived> Received();
    void Clear();
    // Waits up to timeoutMs until `count` frames of this message have arrived in total.
    bool WaitFor(uint32_t message, std::size_t count, int timeoutMs = 5000);
    // Stops listening and removes the socket, as a closing window would.
    void Close();

private:
    void Serve();

    std::string m_path;
    int m_listenFd = -1;
    int m_stopPipe[2] = {-1, -1};
    std::thread m_thread;
    std::mutex m_lock;  // guards m_received
    std::condition_variable m_arrived;
    std::vector<SReceived> m_received;
};

}  // namespace testenv

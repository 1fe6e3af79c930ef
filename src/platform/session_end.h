#pragma once
// The end of the session as this desktop announces it to a program: SIGTERM (log-off,
// shut-down, `kill`), SIGHUP (the session or terminal went away) and SIGINT (Ctrl+C in the
// terminal that started it). They arrive as bytes on a pipe that the UI thread watches, so
// the reaction runs as an ordinary event of that thread, never inside a signal handler.

#include <vector>

namespace platform {

// One per process, created on the UI thread before other threads start.
class CSessionEndSignals {
public:
    // Installs the handlers. Valid() tells whether the pipe and handlers are in place.
    CSessionEndSignals();
    // Restores the default actions.
    ~CSessionEndSignals();
    CSessionEndSignals(const CSessionEndSignals&) = delete;
    CSessionEndSignals& operator=(const CSessionEndSignals&) = delete;

    bool Valid() const { return m_readFd >= 0; }
    // Readable when a signal has arrived; -1 when not valid.
    int EventFd() const { return m_readFd; }
    // Signal numbers received since the last call, oldest first. Never blocks.
    std::vector<int> TakeSignals();

private:
    int m_readFd = -1;
};

}  // namespace platform

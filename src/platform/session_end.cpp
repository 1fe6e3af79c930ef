#include "session_end.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace platform {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

// Write end of the pipe. Written by the UI thread around the handlers' lifetime, read by
// the handler on whatever thread the kernel picks; atomic because of that.
std::atomic<int> g_signalWriteFd{-1};

extern "C" void OnSessionEndSignal(int signalNumber)
{
    const int savedErrno = errno;
    const int fd = g_signalWriteFd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds a pending wake-up; losing this byte loses nothing.
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = savedErrno;
}

}  // namespace

CSessionEndSignals::CSessionEndSignals()
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    g_signalWriteFd.store(fds[1]);
    struct sigaction action {};
    action.sa_handler = OnSessionEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signalNumber : kSignals)
        ::sigaction(signalNumber, &action, nullptr);
    m_readFd = fds[0];
}

CSessionEndSignals::~CSessionEndSignals()
{
    if (m_readFd < 0)
        return;
    for (int signalNumber : kSignals)
        ::signal(signalNumber, SIG_DFL);
    ::close(g_signalWriteFd.exchange(-1));
    ::close(m_readFd);
}

std::vector<int> CSessionEndSignals::TakeSignals()
{
    std::vector<int> received;
    if (m_readFd < 0)
        return received;
    unsigned char buffer[64];
    for (;;) {
        const ssize_t count = ::read(m_readFd, buffer, sizeof buffer);
        if (count <= 0)
            break;
        received.insert(received.end(), buffer, buffer + count);
    }
    return received;
}

}  // namespace platform

// A peer program for the IPC tests, built on the same code as the programs.
//   lumora_ipc_peer window TITLE        a Qt program with a protocol window (see Handle)
//   lumora_ipc_peer send TITLE MESSAGE WPARAM
//                                       sends once; prints the answer; exit 1 if none
//   lumora_ipc_peer lock NAME READYFILE [PROGRAM]
//                                       holds the single-instance lock (creates READYFILE
//                                       once it does), optionally starts PROGRAM, waits
// Exit 3: the window or the lock could not be had.

#include "common/CIpcWindow.h"
#include "common/Protocol.h"
#include "platform/process.h"
#include "platform/single_instance.h"

#include <QCoreApplication>
#include <cstdio>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

int64_t g_handled = 0;  // messages handled so far; UI thread only

// WM_REC_QUERY_STATE reports "recording" to the panel's window before it answers 42, as
// the engine does; WM_REC_SETTINGS_CHANGED answers how many messages came before it;
// WM_CLOSE ends the program; the others answer message + wParam + lParam (wrapping).
int64_t Handle(const platform::IpcMessage& message)
{
    const int64_t before = g_handled++;
    switch (message.message) {
    case WM_REC_QUERY_STATE:
        SendToWindow(PANEL_WINDOW_TITLE, WM_REC_STATE, REC_STATE_RECORDING);
        return 42;
    case WM_REC_SETTINGS_CHANGED: return before;
    case WM_CLOSE: QCoreApplication::quit(); return 0;
    default:
        return static_cast<int64_t>(message.message + static_cast<uint64_t>(message.wParam) +
                                    static_cast<uint64_t>(message.lParam));
    }
}

int RunWindow(int argc, char** argv, const std::string& title)
{
    QCoreApplication application(argc, argv);
    CIpcWindow window;
    if (!window.Create(title,
                       {WM_REC_START, WM_REC_STOP, WM_REC_TOGGLE_PAUSE, WM_REC_SETTINGS_CHANGED, WM_REC_QUERY_STATE,
                        WM_REC_STATE, WM_CLOSE},
                       Handle))
        return 3;
    return QCoreApplication::exec();
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "window" && argc == 3)
        return RunWindow(argc, argv, argv[2]);
    if (mode == "send" && argc == 5) {
        const std::optional<int64_t> answer = platform::SendIpcMessage(
            argv[2], {static_cast<uint32_t>(std::stoul(argv[3])), std::stoll(argv[4]), 0});
        if (answer)
            std::printf("%lld\n", static_cast<long long>(*answer));
        return answer ? 0 : 1;
    }
    if (mode == "lock" && (argc == 4 || argc == 5)) {
        platform::CSingleInstanceLock lock;
        if (!lock.Claim(argv[2]))
            return 3;
        if (argc == 5 && !platform::StartProgram(argv[4], {}))
            return 4;
        std::ofstream(argv[3]) << "locked\n";
        for (;;)
            ::pause();
    }
    std::fputs("usage: lumora_ipc_peer window TITLE | send TITLE MESSAGE WPARAM | lock NAME READYFILE [PROGRAM]\n", stderr);
    return 2;
}

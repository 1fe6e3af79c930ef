#pragma once
// A notification area on the test's X server (trayer, an XEmbed system tray), so that a
// program's icon really appears and can be clicked with XTEST.

#include "TestEnvironment.h"

#include <string>

namespace testenv {

class CPrivateTrayHost {
public:
    // Needs CPrivateXServer alive (DISPLAY set). Waits until the tray owns its selection.
    CPrivateTrayHost();
    bool Ready() const { return m_ready; }

private:
    CChildProcess m_process;
    bool m_ready = false;
};

// The X window of an icon that the program of this window class put into the tray, or 0
// when none appeared within timeoutMs.
unsigned long WaitForTrayIcon(const std::string& windowClass, int timeoutMs = 10000);

}  // namespace testenv

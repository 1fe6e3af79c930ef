#pragma once
// The engine's application object: single instance, the controller's creation, the start
// of the control panel, the end of the session, and the shut-down.

#include "CTrayIcon.h"
#include "platform/session_end.h"
#include "platform/single_instance.h"

#include <QApplication>
#include <memory>

class QSocketNotifier;

class CTamblinApp : public QApplication {
public:
    CTamblinApp(int& argc, char** argv);
    ~CTamblinApp() override;
    CTamblinApp(const CTamblinApp&) = delete;
    CTamblinApp& operator=(const CTamblinApp&) = delete;

    // False when the program must end at once; ExitCode() then says with which code.
    bool InitInstance();
    // Deletes the controller (after its recording has closed its file) and releases the
    // single-instance lock. Returns the program's exit code.
    int ExitInstance();
    int ExitCode() const { return m_exitCode; }

private:
    void OnSessionEnd();

    std::unique_ptr<CTrayIcon> m_pController;
    platform::CSingleInstanceLock m_hMutex;
    platform::CSessionEndSignals m_sessionEnd;
    QSocketNotifier* m_sessionEndNotifier = nullptr;  // child of this object
    int m_exitCode = 0;
};

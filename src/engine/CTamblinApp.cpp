#include "CTamblinApp.h"

#include "common/Protocol.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/runtime_folder.h"
#include "platform/single_instance.h"

#include <QSocketNotifier>
#include <cstdio>

namespace {

// "/hide" anywhere in the arguments, also inside a longer word (the log-on entry and
// scripts may pass it along with other words); the program's own path does not count.
bool HasHideSwitch(const QStringList& arguments)
{
    return arguments.mid(1).join(QLatin1Char(' ')).contains(QLatin1String(ENGINE_HIDE_SWITCH), Qt::CaseSensitive);
}

}  // namespace

CTamblinApp::CTamblinApp(int& argc, char** argv) : QApplication(argc, argv)
{
    // Message boxes are the engine's only windows; closing one must not end it.
    setQuitOnLastWindowClosed(false);
}

CTamblinApp::~CTamblinApp() = default;

bool CTamblinApp::InitInstance()
{
    // A refused runtime folder has been reported on standard error: end with a failure.
    if (platform::RuntimeFolder().empty()) {
        m_exitCode = 1;
        return false;
    }
    // A second engine ends silently.
    if (!m_hMutex.Claim(ENGINE_MUTEX_NAME))
        return false;

    if (m_sessionEnd.Valid()) {
        m_sessionEndNotifier = new QSocketNotifier(m_sessionEnd.EventFd(), QSocketNotifier::Read, this);
        connect(m_sessionEndNotifier, &QSocketNotifier::activated, this, [this] { OnSessionEnd(); });
    }
    connect(this, &QGuiApplication::commitDataRequest, this, [this] {
        if (m_pController)
            m_pController->OnQueryEndSession();
    });

    m_pController = std::make_unique<CTrayIcon>();
    if (!m_pController->CreateEngineWindow()) {
        std::fprintf(stderr, "%s: cannot create the window \"%s\"\n", ENGINE_PROGRAM_FILE, ENGINE_WINDOW_TITLE);
        m_exitCode = 1;
        return false;
    }
    if (HasHideSwitch(arguments()))
        return true;
    platform::StartProgram(platform::ModuleFolder() + PANEL_PROGRAM_FILE, {});
    return true;
}

void CTamblinApp::OnSessionEnd()
{
    if (m_sessionEndNotifier)
        m_sessionEndNotifier->setEnabled(false);
    m_sessionEnd.TakeSignals();
    if (m_pController) {
        m_pController->OnQueryEndSession();
        m_pController->DestroyEngineWindow();
    }
    quit();
}

int CTamblinApp::ExitInstance()
{
    if (m_pController)
        m_pController->DestroyEngineWindow();
    m_pController.reset();
    m_hMutex.Release();
    return m_exitCode;
}

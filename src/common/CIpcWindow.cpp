/*
 * Binds a platform IPC endpoint to a Qt socket notifier on the endpoint's event descriptor, so
 * incoming messages are dispatched from the event loop of the thread that called Create.
 */
#include "CIpcWindow.h"

#include <QSocketNotifier>

CIpcWindow::CIpcWindow() = default;

CIpcWindow::~CIpcWindow() { Destroy(); }

bool CIpcWindow::Create(const std::string& title, const std::vector<uint32_t>& messages, platform::IpcHandler handler)
{
    // Create may be called again; it first tears down any earlier notifier and endpoint.
    Destroy();
    if (!m_endpoint.Listen(title, messages, std::move(handler)))
        return false;
    m_notifier = std::make_unique<QSocketNotifier>(m_endpoint.EventFd(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { m_endpoint.Dispatch(); });
    return true;
}

void CIpcWindow::Destroy()
{
    m_notifier.reset();
    m_endpoint.Close();
}

std::optional<int64_t> SendToWindow(const std::string& title, uint32_t message, int64_t wParam, int64_t lParam)
{
    // With no window under that title, nothing is sent and the result is empty.
    if (!platform::FindIpcWindow(title))
        return std::nullopt;
    return platform::SendIpcMessage(title, {message, wParam, lParam});
}

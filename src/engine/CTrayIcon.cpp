// CTrayIcon: construction, the window's creation and destruction, the hot keys.

#include "CTrayIcon.h"

#include "EngineMessages.h"
#include "common/LoadUiString.h"
#include "common/Protocol.h"
#include "common/SettingsStore.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/screen_size.h"

#include <QMessageBox>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <cstdio>
#include <string>

namespace {

// The hot keys' identifiers; X has no deletable global atoms to derive them from.
constexpr uint16_t HOTKEY_ID_F9 = 1;
constexpr uint16_t HOTKEY_ID_F10 = 2;

}  // namespace

CTrayIcon::CTrayIcon() { std::snprintf(m_moduleFolder, sizeof m_moduleFolder, "%s", platform::ModuleFolder().c_str()); }

CTrayIcon::~CTrayIcon() { DestroyEngineWindow(); }

bool CTrayIcon::CreateEngineWindow()
{
    const platform::ScreenDimensions screen = platform::ScreenSize();
    if (!LoadSettings(m_settings, SettingsProgram::Engine, screen.width, screen.height))
        SaveSettings(m_settings);
    const std::vector<uint32_t> messages = {WM_REC_START, WM_REC_STOP, WM_REC_TOGGLE_PAUSE, WM_REC_SETTINGS_CHANGED,
                                            WM_REC_QUERY_STATE};
    if (!m_window.Create(ENGINE_WINDOW_TITLE, messages,
                         [this](const platform::IpcMessage& m) { return WindowProc(m.message, m.wParam, m.lParam); }))
        return false;
    OnCreate();
    return true;
}

void CTrayIcon::OnCreate()
{
    AddTrayIcon();
    m_hotkeyF9 = HOTKEY_ID_F9;
    m_hotkeyF10 = HOTKEY_ID_F10;
    m_hotKeys = std::make_unique<platform::CGlobalHotKeys>();
    if (!m_hotKeys->Register(platform::VK_F9))
        ShowWarning(UIS_TAMBLIN_F9WARN);
    if (!m_hotKeys->Register(platform::VK_F10))
        ShowWarning(UIS_TAMBLIN_F10WARN);
    if (m_hotKeys->EventFd() >= 0) {
        m_hotKeyNotifier = new QSocketNotifier(m_hotKeys->EventFd(), QSocketNotifier::Read, this);
        connect(m_hotKeyNotifier, &QSocketNotifier::activated, this, [this] { OnHotKeysReadable(); });
        // Presses that arrived during the grabs' round trips wait inside the connection.
        QMetaObject::invokeMethod(this, [this] { OnHotKeysReadable(); }, Qt::QueuedConnection);
    }
    if (m_settings.autoRecord != 0)
        StartRecording();
}

void CTrayIcon::OnHotKeysReadable()
{
    if (!m_hotKeys)
        return;
    for (int virtualKey : m_hotKeys->TakePresses()) {
        const uint16_t id = virtualKey == platform::VK_F9 ? m_hotkeyF9 : m_hotkeyF10;
        WindowProc(WM_HOTKEY, id, HotKeyLParam(virtualKey));
    }
    if (m_hotKeys && m_hotKeys->ConnectionLost() && m_hotKeyNotifier)
        m_hotKeyNotifier->setEnabled(false);
}

void CTrayIcon::DestroyEngineWindow()
{
    if (m_window.IsCreated())
        OnDestroy();
    // The controller and its encoder must outlive the recording thread: make sure it
    // stops, end any box it waits for, and wait however long its file takes to close.
    m_stopRequested.Set();
    m_messageBoxes.Cancel();
    if (m_recordingThread.joinable())
        m_recordingThread.join();
}

void CTrayIcon::OnDestroy()
{
    SendToWindow(PANEL_WINDOW_TITLE, WM_CLOSE);
    delete m_hotKeyNotifier;
    m_hotKeyNotifier = nullptr;
    m_hotKeys.reset();  // releases both grabs
    if (m_trayIcon) {
        delete m_trayIcon;
        m_trayIcon = nullptr;
    }
    // From here a sender finds no window instead of waiting for the recording's end.
    m_window.Destroy();
}

bool CTrayIcon::PanelExists() { return platform::FindIpcWindow(PANEL_WINDOW_TITLE); }

void CTrayIcon::StartPanel() const
{
    // Its outcome is not reported: a missing panel program only means no panel.
    platform::StartProgram(std::string(m_moduleFolder) + PANEL_PROGRAM_FILE, {});
}

QString CTrayIcon::UiString(const UiStringKey& id) const
{
    return QString::fromStdString(LoadUiString(std::string(m_moduleFolder) + "Strings.xml", id));
}

void CTrayIcon::ShowWarning(const UiStringKey& id)
{
    // Not modal: start-up (and an automatic recording) goes on while the box is open.
    auto* box = new QMessageBox(QMessageBox::Warning, QString::fromLatin1(ENGINE_PROGRAM_FILE), UiString(id),
                                QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
}

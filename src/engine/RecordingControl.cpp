// CTrayIcon: the window procedure, the recording control and the reports to the panel.

#include "CTrayIcon.h"

#include "EngineMessages.h"
#include "RecordingThreadProc.h"
#include "common/Protocol.h"
#include "common/SettingsStore.h"

#include <QCoreApplication>
#include <chrono>
#include <system_error>

int64_t CTrayIcon::WindowProc(uint32_t message, int64_t wParam, int64_t lParam)
{
    switch (message) {
    case WM_HOTKEY:
        // Told apart by the key, not by the identifier.
        if (HotKeyVirtualKey(lParam) == platform::VK_F9)
            RecordOrPause();
        else if (HotKeyVirtualKey(lParam) == platform::VK_F10)
            RequestStop();
        return 0;
    case WM_REC_START:
        StartRecording();
        return 0;
    case WM_REC_STOP:
        RequestStop();
        return 0;
    case WM_REC_TOGGLE_PAUSE:
        TogglePause();
        return 0;
    case WM_REC_SETTINGS_CHANGED:
        m_settingsChanged = 1;
        return 0;
    case WM_REC_QUERY_STATE: {
        // Taken before the report, which may let other messages in while it waits.
        const int state = CurrentState();
        NotifyPanel(m_encoder.m_running ? REC_STATE_RECORDING : REC_STATE_IDLE);
        return state;
    }
    case WM_COMMAND:
        switch (wParam & 0xffff) {
        case ID_TRAY_SHOWHIDE:
            ShowOrHidePanel();
            break;
        case ID_TRAY_STOP:
            RequestStop();
            break;
        case ID_TRAY_RECORD:
            RecordOrPause();
            break;
        case ID_TRAY_EXIT:
            ExitEngine();
            break;
        default:
            break;
        }
        return 0;
    case WM_TRAY_NOTIFY:
        return OnTrayNotify(lParam);
    default:
        return 0;
    }
}

int CTrayIcon::CurrentState() const
{
    const bool threadActive = m_threadActive;
    if (!threadActive)
        return REC_STATE_IDLE;
    if (m_stopRequested.IsSet())
        return REC_STATE_STOPPED;
    // Starting counts as recording: the start has been accepted and reported as such.
    return m_encoder.m_running && m_encoder.m_paused ? REC_STATE_PAUSED : REC_STATE_RECORDING;
}

void CTrayIcon::StartRecording()
{
    if (m_encoder.m_running || m_threadActive)
        return;
    // The previous thread has returned from its procedure; only its end is left to join.
    if (m_recordingThread.joinable())
        m_recordingThread.join();
    // Once announced, every start re-reads; a missing value leaves the copy as it was.
    if (m_settingsChanged)
        ReadStoredSettings(m_settings);
    m_stopRequested.Clear();
    m_encoder.m_paused = 0;
    m_threadActive = true;
    try {
        m_recordingThread = std::thread([this] {
            RecordingThreadProc(this);
            m_threadActive = false;
        });
    } catch (const std::system_error&) {
        m_threadActive = false;
        return;
    }
    NotifyPanel(REC_STATE_RECORDING);
}

void CTrayIcon::NotifyPanel(int state)
{
    // No panel: the report is skipped, nothing is queued.
    SendToWindow(PANEL_WINDOW_TITLE, WM_REC_STATE, state);
}

void CTrayIcon::RequestStop()
{
    m_stopRequested.Set();
    NotifyPanel(REC_STATE_STOPPED);
}

// The encoder's sound worker follows the paused flag: it stops the sound device at a pause
// and starts it again at the resume.
void CTrayIcon::TogglePause()
{
    if (m_encoder.m_paused) {
        m_encoder.m_paused = 0;
        NotifyPanel(REC_STATE_RECORDING);
    } else {
        m_encoder.m_paused = 1;
        NotifyPanel(REC_STATE_PAUSED);
    }
}

void CTrayIcon::RecordOrPause()
{
    if (m_encoder.m_running)
        TogglePause();
    else
        StartRecording();
}

bool CTrayIcon::OnQueryEndSession()
{
    if (!m_encoder.m_running)
        return true;
    m_stopRequested.Set();
    NotifyPanel(REC_STATE_STOPPED);
    return true;
}

void CTrayIcon::ExitEngine()
{
    m_stopRequested.Set();
    NotifyPanel(REC_STATE_STOPPED);
    // A second for a running recording to close its file; DestroyEngineWindow then waits
    // as long as the file really takes.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    DestroyEngineWindow();
    QCoreApplication::quit();
}

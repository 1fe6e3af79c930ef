#pragma once
// The engine's controller: its hidden "LumoraBackground" window, the owner of the encoder,
// the engine's copy of the settings and the stop flag that the recording thread works with,
// the recording control with the F9/F10 hot keys, and the notification-area icon.

#include "CFFmpegEncoder.h"
#include "CStopFlag.h"
#include "CWorkerMessageBox.h"
#include "common/CIpcWindow.h"
#include "common/SettingRecord.h"
#include "common/UiStringKeys.h"
#include "platform/free_space.h"
#include "platform/hotkeys.h"
#include "platform/local_clock.h"

#include <QObject>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

class QSocketNotifier;
class QSystemTrayIcon;

constexpr std::size_t MODULE_FOLDER_SIZE = 260;

// Created and destroyed on the UI thread; it must outlive every recording thread started on
// it. Every member function runs on the UI thread.
class CTrayIcon : public QObject {
public:
    CTrayIcon();
    // Destroys the window if it still exists, after the recording thread has ended.
    ~CTrayIcon() override;
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // Loads the settings (or stores the defaults), creates the window and runs OnCreate.
    // False when the window cannot be created.
    virtual bool CreateEngineWindow();
    // Runs OnDestroy once, then waits, however long it takes, until a running recording
    // thread has closed its file. Blocks the UI thread meanwhile.
    void DestroyEngineWindow();

    // The window procedure: messages of other programs, hot keys, icon and menu commands.
    int64_t WindowProc(uint32_t message, int64_t wParam, int64_t lParam);

    void StartRecording();
    void RequestStop();
    void TogglePause();
    void RecordOrPause();
    void ExitEngine();
    void NotifyPanel(int state);
    // The session ends (log-off): stops a running recording and reports it. Always agrees.
    bool OnQueryEndSession();

    bool AddTrayIcon();
    void ShowTrayMenu();
    void ShowOrHidePanel();

    // The answer value of the state query: 0 idle, 1 recording (also while starting),
    // 2 paused, 3 stopping.
    int CurrentState() const;

    // The one encoder, reused by every recording. m_running: the encoder writes; m_paused:
    // the UI thread writes; the recording thread and the workers read both.
    CFFmpegEncoder m_encoder;
    // Written by the UI thread only while no recording thread runs; read by the recording thread.
    SettingRecord m_settings{};
    // Set by the UI thread (stop, exit, log-off) or the recording thread (low disk space);
    // cleared by the UI thread before it starts a recording thread; read by the recording thread.
    CStopFlag m_stopRequested;
    // 1 once another program announced a rewritten record: every later start re-reads it.
    // UI thread only.
    int32_t m_settingsChanged = 0;
    uint16_t m_hotkeyF9 = 0;
    uint16_t m_hotkeyF10 = 0;
    // The engine's own folder with a trailing '/'; set at construction, read by any thread.
    char m_moduleFolder[MODULE_FOLDER_SIZE]{};

    // Boxes the recording thread asks the UI thread to show; cancelled before the UI
    // thread waits for the recording thread.
    CWorkerMessageBox m_messageBoxes;
    // Where the recording thread reads the time and the free disk space; replaced only by tests,
    // before a recording starts.
    platform::LocalClock m_localClock = platform::ReadLocalTime;
    platform::FreeSpaceQuery m_freeSpace = platform::QueryFreeSpace;

private:
    void OnCreate();
    void OnDestroy();
    int64_t OnTrayNotify(int64_t mouseMessage);
    void OnHotKeysReadable();
    static bool PanelExists();
    void StartPanel() const;
    QString UiString(const UiStringKey& id) const;
    void ShowWarning(const UiStringKey& id);

    CIpcWindow m_window;  // "LumoraBackground"; not created = no window
    std::unique_ptr<platform::CGlobalHotKeys> m_hotKeys;
    QSocketNotifier* m_hotKeyNotifier = nullptr;  // child of this object
    QSystemTrayIcon* m_trayIcon = nullptr;  // null when no notification area took it

    std::thread m_recordingThread;
    // True from the start of a recording thread until its procedure returned. Set by the UI
    // thread, cleared by the recording thread, read by the UI thread.
    std::atomic<bool> m_threadActive{false};
};

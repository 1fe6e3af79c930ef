#pragma once
// The engine's controller: owner of the encoder, the engine's copy of the settings and the
// stop flag that the recording thread works with.

#include "CFFmpegEncoder.h"
#include "CStopFlag.h"
#include "CWorkerMessageBox.h"
#include "common/SettingRecord.h"
#include "platform/free_space.h"
#include "platform/local_clock.h"

#include <cstddef>

constexpr std::size_t MODULE_FOLDER_SIZE = 260;

// Created and destroyed on the UI thread; it must outlive every recording thread started on it.
class CTrayIcon {
public:
    CTrayIcon();
    virtual ~CTrayIcon();
    CTrayIcon(const CTrayIcon&) = delete;
    CTrayIcon& operator=(const CTrayIcon&) = delete;

    // The one encoder, reused by every recording.
    CFFmpegEncoder m_encoder;
    // Written by the UI thread only while no recording thread runs; read by the recording thread.
    SettingRecord m_settings{};
    // Set by the UI thread (stop, exit) or the recording thread (low disk space); cleared by the
    // UI thread before it starts a recording thread; read by the recording thread.
    CStopFlag m_stopRequested;
    // The engine's own folder with a trailing '/'; set at construction, read by any thread.
    char m_moduleFolder[MODULE_FOLDER_SIZE]{};

    // Boxes the recording thread asks the UI thread to show. An exit that waits for the
    // recording thread first cancels them (m_messageBoxes.Cancel()).
    CWorkerMessageBox m_messageBoxes;
    // Where the recording thread reads the time and the free disk space; replaced only by tests,
    // before a recording starts.
    platform::LocalClock m_localClock = platform::ReadLocalTime;
    platform::FreeSpaceQuery m_freeSpace = platform::QueryFreeSpace;
};

#pragma once
// A window of the protocol on a Qt user-interface thread: listens under its title and
// hands each message to its handler on that thread. Sends made on the same thread handle
// this window's messages while they wait (no nested event loop).

#include "platform/ipc.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

class CIpcWindow {
public:
    CIpcWindow();
    ~CIpcWindow();
    CIpcWindow(const CIpcWindow&) = delete;
    CIpcWindow& operator=(const CIpcWindow&) = delete;

    // Needs a running QCoreApplication on this thread. The handler must not destroy this
    // window synchronously (close it through the event loop instead).
    bool Create(const std::string& title, const std::vector<uint32_t>& messages, platform::IpcHandler handler);
    void Destroy();
    bool IsCreated() const { return m_endpoint.IsListening(); }

private:
    platform::CIpcEndpoint m_endpoint;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// The sending rule of the protocol: find the window by its title; if there is none, skip
// the message silently; otherwise send it and wait for the answer (at most 5 s).
std::optional<int64_t> SendToWindow(const std::string& title, uint32_t message, int64_t wParam = 0, int64_t lParam = 0);

#pragma once
// Message boxes that worker threads need, always shown by the UI thread. A worker asks and
// waits; the UI thread can end every wait at once, so an exit that waits for a worker never
// waits for a box that worker is waiting for.

#include <QObject>
#include <QString>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class QMessageBox;

class CMessageBoxQueue {
public:
    enum class EIcon { None, Warning };

    // On the UI thread, which then shows every box.
    CMessageBoxQueue();
    // On the UI thread, after Close() and after the workers have ended.
    ~CMessageBoxQueue();
    CMessageBoxQueue(const CMessageBoxQueue&) = delete;
    CMessageBoxQueue& operator=(const CMessageBoxQueue&) = delete;

    // Any thread but the UI thread: shows a box with one OK button and blocks until the user
    // closed it or Close() was called. Returns at once after Close().
    void ShowAndWait(const QString& title, const QString& text, EIcon icon);

    // UI thread: dismisses the open boxes and lets every waiting and every later request
    // return at once. Call it before waiting for a worker that may ask for a box.
    void Close();

private:
    struct SRequest {
        QString title;
        QString text;
        EIcon icon = EIcon::None;
        bool done = false;  // guarded by m_lock
    };

    void Show(const std::shared_ptr<SRequest>& request);  // UI thread
    void Finish(const std::shared_ptr<SRequest>& request);  // UI thread

    // Receives the queued calls; lives on the UI thread.
    QObject m_uiContext;
    // Guards m_closed, every SRequest::done and m_openBoxes; workers wait on m_changed.
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_closed = false;  // written by the UI thread (Close), read by workers
    std::vector<QMessageBox*> m_openBoxes;  // boxes on screen; only the UI thread touches the boxes
};

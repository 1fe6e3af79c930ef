#pragma once
// Message boxes that a worker thread needs: the UI thread shows them, the worker waits for
// the user to close them. The UI thread can release every waiting worker (Cancel), so an exit
// that waits for a worker never waits on a worker that waits for it.

#include <QObject>

#include <memory>
#include <string>

class CWorkerMessageBox {
public:
    // On the UI thread, which must run a Qt event loop for boxes to show.
    CWorkerMessageBox();
    ~CWorkerMessageBox();  // cancels
    CWorkerMessageBox(const CWorkerMessageBox&) = delete;
    CWorkerMessageBox& operator=(const CWorkerMessageBox&) = delete;

    // Any thread: shows text with one OK button, titled with the application's name, and
    // returns when the user closed it or Cancel ran. Called on the UI thread, the box is shown
    // directly; with no application object nothing is shown.
    void Show(const std::string& text);
    // UI thread: closes an open box and releases every waiting worker; later calls of Show
    // return at once.
    void Cancel();

private:
    struct State;
    std::shared_ptr<State> m_state;  // shared with the queued calls, which may outlive this
    QObject m_uiContext;  // lives on the UI thread; its queued calls die with it
};

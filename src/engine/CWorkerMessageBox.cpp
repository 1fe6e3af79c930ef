/*
 * Lets a worker thread have a box shown by the UI thread and wait for it. The worker posts a
 * queued call to m_uiContext, which lives on the UI thread, then sleeps on the shared condition
 * variable. It wakes when that call marks its request done or when Cancel sets the cancelled flag.
 * Each box is listed while its modal loop runs, so Cancel can find and reject it.
 */
#include "CWorkerMessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <mutex>
#include <vector>

struct CWorkerMessageBox::State {
    // Guards cancelled and each request's done mark; workers wait on changed.
    std::mutex lock;
    std::condition_variable changed;
    bool cancelled = false;
    // UI thread only: the boxes open now, closed by Cancel.
    std::vector<QPointer<QMessageBox>> open;
};

namespace {

void ShowBox(const std::string& text, std::vector<QPointer<QMessageBox>>& open)
{
    QMessageBox box(QMessageBox::NoIcon, QCoreApplication::applicationName(), QString::fromStdString(text),
                    QMessageBox::Ok);
    // Listed before exec, so a Cancel run from inside this box's own event loop can reject it.
    open.emplace_back(&box);
    box.exec();
    // Drops this box and any entry whose box is already gone.
    std::erase_if(open, [&box](const QPointer<QMessageBox>& p) { return p.isNull() || p.data() == &box; });
}

}  // namespace

CWorkerMessageBox::CWorkerMessageBox() : m_state(std::make_shared<State>()) {}

CWorkerMessageBox::~CWorkerMessageBox() { Cancel(); }

void CWorkerMessageBox::Show(const std::string& text)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    const std::shared_ptr<State> state = m_state;
    // On the UI thread the box is shown in place, because posting and then waiting would block the
    // thread that must run the queued call.
    if (QThread::currentThread() == m_uiContext.thread()) {
        bool cancelled = false;
        {
            std::lock_guard lock(state->lock);
            cancelled = state->cancelled;
        }
        if (!cancelled)
            ShowBox(text, state->open);
        return;
    }
    auto done = std::make_shared<bool>(false);  // guarded by state->lock
    {
        std::lock_guard lock(state->lock);
        // Checked before posting, so a worker that arrives after Cancel returns at once.
        if (state->cancelled)
            return;
    }
    QMetaObject::invokeMethod(
        &m_uiContext,
        [state, done, text] {
            bool cancelled = false;
            {
                std::lock_guard lock(state->lock);
                cancelled = state->cancelled;
            }
            if (!cancelled)
                ShowBox(text, state->open);
            {
                std::lock_guard lock(state->lock);
                *done = true;
            }
            state->changed.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(state->lock);
    // The predicate also ends the wait when Cancel ran before the wait began, and it ignores
    // spurious wake-ups.
    state->changed.wait(lock, [&] { return *done || state->cancelled; });
}

void CWorkerMessageBox::Cancel()
{
    {
        std::lock_guard lock(m_state->lock);
        m_state->cancelled = true;
    }
    m_state->changed.notify_all();
    // reject ends the box's exec; ShowBox returns and the waiting worker is released.
    for (const QPointer<QMessageBox>& box : m_state->open)
        if (box)
            box->reject();
}

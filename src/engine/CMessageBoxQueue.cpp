/*
 * Carries box requests from worker threads to the UI thread. ShowAndWait queues Show on
 * m_uiContext and sleeps on m_changed. Show opens a modeless box, and the box's finished signal
 * calls Finish, which marks the request done and wakes the waiter. Close sets m_closed, wakes
 * every waiter and deletes the boxes still open.
 */
#include "CMessageBoxQueue.h"

#include <QMessageBox>
#include <algorithm>

CMessageBoxQueue::CMessageBoxQueue() = default;

CMessageBoxQueue::~CMessageBoxQueue() { Close(); }

void CMessageBoxQueue::ShowAndWait(const QString& title, const QString& text, EIcon icon)
{
    // Shared, so the request stays valid for a box that finishes after Close has already let the
    // caller return.
    auto request = std::make_shared<SRequest>();
    request->title = title;
    request->text = text;
    request->icon = icon;
    std::unique_lock lock(m_lock);
    // The closed test, the queued call and the wait all happen under one lock, so a Close cannot
    // fall between them and leave the caller asleep.
    if (m_closed)
        return;
    QMetaObject::invokeMethod(&m_uiContext, [this, request] { Show(request); }, Qt::QueuedConnection);
    m_changed.wait(lock, [&] { return request->done || m_closed; });
}

void CMessageBoxQueue::Close()
{
    std::vector<QMessageBox*> boxes;
    {
        std::lock_guard lock(m_lock);
        m_closed = true;
        boxes.swap(m_openBoxes);
    }
    m_changed.notify_all();
    // Deleted, not closed: a closed box would call Finish for a request nobody waits for.
    for (QMessageBox* box : boxes)
        delete box;
}

void CMessageBoxQueue::Show(const std::shared_ptr<SRequest>& request)
{
    std::lock_guard lock(m_lock);
    // A call queued before Close can run after it, and then shows nothing.
    if (m_closed)
        return;
    auto* box = new QMessageBox(request->icon == EIcon::Warning ? QMessageBox::Warning : QMessageBox::NoIcon,
                                request->title, request->text, QMessageBox::Ok);
    // Not exec(): a nested event loop would run the engine's handlers inside the box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, &m_uiContext, [this, box, request] {
        {
            std::lock_guard finishLock(m_lock);
            // The box leaves the list once it finishes, so Close does not delete it a second time.
            m_openBoxes.erase(std::remove(m_openBoxes.begin(), m_openBoxes.end(), box), m_openBoxes.end());
        }
        Finish(request);
    });
    m_openBoxes.push_back(box);
    box->show();
}

void CMessageBoxQueue::Finish(const std::shared_ptr<SRequest>& request)
{
    {
        std::lock_guard lock(m_lock);
        request->done = true;
    }
    m_changed.notify_all();
}

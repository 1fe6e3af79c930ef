/*
 * The flag is an atomic, but it is set under the mutex before the notify, so each sleeper sees it
 * either before it sleeps or when it wakes.
 */
#include "CStopFlag.h"

#include <chrono>

void CStopFlag::Set()
{
    {
        std::lock_guard lock(m_lock);
        m_set.store(true);
    }
    m_changed.notify_all();
}

bool CStopFlag::WaitFor(int timeoutMs)
{
    std::unique_lock lock(m_lock);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 0), [this] { return m_set.load(); });
    return m_set.load();
}

void CStopFlag::Wait()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [this] { return m_set.load(); });
}

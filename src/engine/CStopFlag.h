#pragma once
// The recording's stop flag: set by the UI thread (stop, exit, log-off) or by the recording
// thread itself (low disk space), read by the recording thread, which can also sleep on it.

#include <atomic>
#include <condition_variable>
#include <mutex>

class CStopFlag {
public:
    // Any thread.
    void Set();
    // UI thread, before a recording thread starts.
    void Clear() { m_set.store(false); }
    bool IsSet() const { return m_set.load(); }

    // Recording thread: sleeps up to timeoutMs (at least 0), or until the flag is set.
    // Returns the flag.
    bool WaitFor(int timeoutMs);
    // Recording thread: sleeps until the flag is set.
    void Wait();

private:
    std::atomic<bool> m_set{false};
    // Only pairs Set with the sleepers, so a wake-up cannot fall between their test and sleep.
    std::mutex m_lock;
    std::condition_variable m_changed;
};

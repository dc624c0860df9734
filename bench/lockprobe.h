#pragma once

#include <QtGlobal>

#include <atomic>
#include <mutex>
#include <thread>

// A thread that takes a mutex about every millisecond and keeps the longest
// wait: the pause any GUI-thread code that needs the mutex (the status
// timer, the scheduler tick) would see at the worst moment. It shows what a
// single watched run may miss because no such code happened to ask then.
class LockProbe
{
public:
    explicit LockProbe(std::mutex &mutex) : m_mutex(mutex) {}
    ~LockProbe() { stop(); }
    LockProbe(const LockProbe &) = delete;
    LockProbe &operator=(const LockProbe &) = delete;

    void start();
    void stop();
    double longestWaitMs() const { return m_longestNs.load() / 1e6; }

private:
    std::mutex &m_mutex;
    std::thread m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<qint64> m_longestNs{0};
};

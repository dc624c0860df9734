#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class QThreadPool;

// Starts a pool's threads ahead of its work, from a thread of its own.
// QThreadPool makes a new thread in whichever thread hands it a task while
// no idle one is left; at a run's first tick that is the GUI thread, which
// would spend tens of milliseconds making a couple of hundred of them.
// Started early, they wait idle until the run comes (the pool must keep
// idle threads: an expiry would end them again).
class PoolWarmer
{
public:
    explicit PoolWarmer(QThreadPool &pool);
    ~PoolWarmer();
    PoolWarmer(const PoolWarmer &) = delete;
    PoolWarmer &operator=(const PoolWarmer &) = delete;

    // Brings the pool's threads up to its maximum; returns at once. Does
    // nothing while the pool has work: its threads are then made as the
    // work needs them, and a warm-up would only hold some of them idle.
    void warm();
    // Until the warm-ups asked for so far are over (for tests).
    void waitIdle();

private:
    void run();
    void warmOnce(int threads);
    void settle();

    QThreadPool &m_pool;
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Guarded by m_lock.
    bool m_wanted = false;
    bool m_busy = false;
    bool m_ending = false;
    int m_warmedTo = 0; // the largest maximum already warmed to
    std::thread m_thread;
};

#pragma once

#include <condition_variable>
#include <memory>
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

    // Brings the pool's threads up to count (its maximum, read by the
    // caller: the pool's count is not to be read from another thread);
    // returns at once. While the pool has work the warm-up waits: a round
    // would only hold idle some of the threads the work needs.
    void warm(int count);
    // Ends a warm-up under way and gives its threads back, before work that
    // must not wait for it (a run's first tick).
    void interrupt();
    // Until the warm-ups asked for so far are over (for tests).
    void waitIdle();

    struct Round;

private:
    void run();
    void warmOnce(const std::shared_ptr<Round> &round);

    QThreadPool &m_pool;
    std::mutex m_lock;
    std::condition_variable m_changed;
    // Guarded by m_lock.
    int m_wanted = 0; // threads asked for; 0: nothing to do
    bool m_ending = false;
    std::shared_ptr<Round> m_round; // the round under way
    std::thread m_thread;
};

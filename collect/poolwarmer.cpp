#include "poolwarmer.h"

#include <QThreadPool>

#include <chrono>

namespace {

// A warm-up hands the pool one task per thread; each task waits until all
// of them run, so that every one of them needs a thread of its own. The
// round closes after this long in any case (a pool that cannot start them
// all).
constexpr auto kRoundLimit = std::chrono::milliseconds(500);
// A closed round's tasks return at once; this only bounds the wait for them.
constexpr auto kLeaveLimit = std::chrono::milliseconds(200);
// How often a warm-up asked for while the pool has work looks again.
constexpr auto kBusyRetry = std::chrono::milliseconds(200);

} // namespace

struct PoolWarmer::Round
{
    std::mutex lock;
    std::condition_variable changed;
    int wanted = 0;
    int started = 0;
    int left = 0; // tasks that have let go of their thread
    bool open = true;

    void close()
    {
        std::unique_lock<std::mutex> guard(lock);
        open = false;
        changed.notify_all();
        changed.wait_for(guard, kLeaveLimit, [this] { return left >= started; });
    }
};

PoolWarmer::PoolWarmer(QThreadPool &pool)
    : m_pool(pool)
{
    m_thread = std::thread([this] { run(); });
}

PoolWarmer::~PoolWarmer()
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_ending = true;
    }
    m_changed.notify_all();
    interrupt();
    m_thread.join();
}

void PoolWarmer::warm(int count)
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_wanted = count;
    }
    m_changed.notify_all();
}

void PoolWarmer::interrupt()
{
    std::shared_ptr<Round> round;
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_wanted = 0;
        round = m_round;
    }
    if (round)
        round->close();
}

void PoolWarmer::waitIdle()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_ending || (m_wanted == 0 && !m_round); });
}

void PoolWarmer::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_ending || m_wanted > 0; });
        if (m_ending)
            return;
        if (m_pool.activeThreadCount() > 0) {
            m_changed.wait_for(lock, kBusyRetry, [this] { return m_ending; });
            continue;
        }
        auto round = std::make_shared<Round>();
        round->wanted = m_wanted;
        m_wanted = 0;
        m_round = round;
        lock.unlock();
        warmOnce(round);
        lock.lock();
        m_round.reset();
        m_changed.notify_all();
    }
}

void PoolWarmer::warmOnce(const std::shared_ptr<Round> &round)
{
    for (int i = 0; i < round->wanted; ++i) {
        m_pool.start([round] {
            std::unique_lock<std::mutex> lock(round->lock);
            ++round->started;
            round->changed.notify_all();
            round->changed.wait(lock, [&round] { return !round->open || round->started >= round->wanted; });
            ++round->left;
            round->changed.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> lock(round->lock);
        round->changed.wait_for(lock, kRoundLimit,
                                [&round] { return !round->open || round->started >= round->wanted; });
    }
    round->close();
    // The pool counts a thread active until it has taken its lock again
    // after the task; a warm-up asked for right after this one would take
    // the pool for a busy one and wait a retry.
    const auto until = std::chrono::steady_clock::now() + kLeaveLimit;
    while (m_pool.activeThreadCount() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

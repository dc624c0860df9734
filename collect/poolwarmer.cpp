#include "poolwarmer.h"

#include <QThreadPool>

#include <chrono>
#include <memory>

namespace {

// A warm-up hands the pool one task per thread; each task waits until all
// of them run, so that every one of them needs a thread of its own. The
// round closes after this long in any case (a pool that cannot start them
// all, or one that took on work meanwhile).
constexpr auto kRoundLimit = std::chrono::milliseconds(500);
// Work that came meanwhile keeps the pool busy: no need to wait it out.
constexpr auto kSettleLimit = std::chrono::milliseconds(100);

struct Round
{
    std::mutex lock;
    std::condition_variable changed;
    int started = 0;
    int left = 0; // tasks that have let go of their thread
    int wanted = 0;
    bool open = true;
};

} // namespace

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
    m_thread.join();
}

void PoolWarmer::warm()
{
    {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_wanted = true;
    }
    m_changed.notify_all();
}

void PoolWarmer::waitIdle()
{
    std::unique_lock<std::mutex> lock(m_lock);
    m_changed.wait(lock, [this] { return m_ending || (!m_wanted && !m_busy); });
}

void PoolWarmer::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_ending || m_wanted; });
        if (m_ending)
            return;
        m_wanted = false;
        const int threads = m_pool.maxThreadCount();
        if (threads <= m_warmedTo || m_pool.activeThreadCount() > 0) {
            m_changed.notify_all();
            continue;
        }
        m_busy = true;
        lock.unlock();
        warmOnce(threads);
        settle();
        lock.lock();
        m_busy = false;
        m_warmedTo = threads;
        m_changed.notify_all();
    }
}

// The pool counts a thread active until it has taken its lock again after
// the task; until then a warm-up just asked for would take the pool for a
// busy one and do nothing.
void PoolWarmer::settle()
{
    const auto until = std::chrono::steady_clock::now() + kSettleLimit;
    while (m_pool.activeThreadCount() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void PoolWarmer::warmOnce(int threads)
{
    auto round = std::make_shared<Round>();
    round->wanted = threads;
    for (int i = 0; i < threads; ++i) {
        m_pool.start([round] {
            std::unique_lock<std::mutex> lock(round->lock);
            ++round->started;
            round->changed.notify_all();
            round->changed.wait(lock, [&round] { return !round->open || round->started >= round->wanted; });
            ++round->left;
            round->changed.notify_all();
        });
    }
    std::unique_lock<std::mutex> lock(round->lock);
    round->changed.wait_for(lock, kRoundLimit, [&round] { return round->started >= round->wanted; });
    round->open = false;
    round->changed.notify_all();
    // Over once every task that ran has let go (those still queued return
    // at once when they come).
    round->changed.wait(lock, [&round] { return round->left >= round->started; });
}

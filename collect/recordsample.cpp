#include "recordsample.h"

#include <QElapsedTimer>

namespace {

qint64 steadyMs()
{
    static QElapsedTimer clock = [] {
        QElapsedTimer started;
        started.start();
        return started;
    }();
    return clock.elapsed() + 1; // 0 is the "nothing shown yet" mark
}

} // namespace

SampleThinner::SampleThinner(int intervalMs, Clock nowMs)
    : m_intervalMs(qMax(0, intervalMs)), m_now(nowMs ? std::move(nowMs) : Clock(steadyMs))
{
}

bool SampleThinner::offer()
{
    const qint64 now = m_now();
    qint64 next = m_nextShowMs.load(std::memory_order_relaxed);
    // Whoever moves the mark on shows the line; everyone else drops theirs.
    while (now >= next) {
        if (m_nextShowMs.compare_exchange_weak(next, now + m_intervalMs, std::memory_order_relaxed))
            return true;
    }
    return false;
}

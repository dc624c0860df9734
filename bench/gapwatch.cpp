/*
 * Each timeout measures the wall and CPU time since the one before and keeps the longest gap. Call
 * start before stop.
 */
#include "gapwatch.h"

#include "measure.h"

GapWatch::GapWatch()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(kIntervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { onTick(); });
}

void GapWatch::start()
{
    m_longestNs = 0;
    m_longestAtNs = 0;
    m_longestCpuNs = 0;
    m_ticks = 0;
    m_slow = 0;
    m_clock.start();
    m_lastNs = 0;
    m_lastCpuNs = threadCpuNanos();
    m_timer.start();
}

void GapWatch::stop()
{
    m_timer.stop();
    onTick(); // a pause that lasted until now counts too
}

void GapWatch::onTick()
{
    const qint64 now = m_clock.nsecsElapsed();
    const qint64 cpu = threadCpuNanos();
    const qint64 gap = now - m_lastNs;
    // The strict comparison keeps the first of equal gaps; its beginning is the previous tick, not
    // the late one that revealed it.
    if (gap > m_longestNs) {
        m_longestNs = gap;
        m_longestAtNs = m_lastNs;
        m_longestCpuNs = cpu - m_lastCpuNs;
    }
    m_lastNs = now;
    m_lastCpuNs = cpu;
    ++m_ticks;
    if (gap > kSlowMs * 1000000)
        ++m_slow;
}

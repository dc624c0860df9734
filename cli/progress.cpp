/*
 * Works out the figures of a progress line, turns them into text and decides when the next line is
 * due. A rate from RequestRate and a count from remainingRequests reach progressText through
 * ProgressFigures, where they become the time left. No clock is read here: callers pass in the
 * time, which must not run backwards.
 */
#include "progress.h"

// With the default window of 5000 and a sample each second from 0, adding 6000 drops the sample at
// 0, since the one at 1000 already reaches the window's start. The span is then 1000 to 6000.
void RequestRate::add(qint64 nowMs, qint64 requests)
{
    m_samples.emplace_back(nowMs, requests);
    // Keep one sample at or before the window's start, so that the rate
    // spans the whole window.
    while (m_samples.size() > 2 && m_samples[1].first <= nowMs - m_windowMs)
        m_samples.pop_front();
}

double RequestRate::perSecond() const
{
    if (m_samples.size() < 2)
        return 0;
    const auto &first = m_samples.front();
    const auto &last = m_samples.back();
    const qint64 spanMs = last.first - first.first;
    // Two samples within the same millisecond would otherwise divide by zero.
    if (spanMs <= 0)
        return 0;
    return double(last.second - first.second) * 1000.0 / double(spanMs);
}

QString elapsedText(qint64 ms)
{
    const qint64 seconds = qMax<qint64>(ms, 0) / 1000;
    const qint64 hours = seconds / 3600;
    // 65000 ms gives "1:05". 3725000 ms gives "1:02:05": minutes wrap at 60 and are padded only
    // when hours stand before them.
    const QString minutesSeconds = QStringLiteral("%1:%2")
                                       .arg(hours > 0 ? (seconds / 60) % 60 : seconds / 60,
                                            hours > 0 ? 2 : 1, 10, QLatin1Char('0'))
                                       .arg(seconds % 60, 2, 10, QLatin1Char('0'));
    return hours > 0 ? QString::number(hours) + QLatin1Char(':') + minutesSeconds : minutesSeconds;
}

qint64 remainingRequests(int layer, int depth, int dueWords, int sources, int pendingTasks)
{
    if (layer < qMax(depth, 1))
        return -1;
    // Widened before multiplying, so large counts do not overflow int. 3 due words, 4 sources and
    // 2 pending tasks give 14.
    return qint64(qMax(dueWords, 0)) * qMax(sources, 0) + qMax(pendingTasks, 0);
}

namespace {

QString timeLeftText(const ProgressFigures &figures)
{
    if (figures.remainingRequests < 0)
        return QStringLiteral("time left unknown before the last layer");
    if (figures.remainingRequests == 0)
        return QStringLiteral("finishing");
    if (figures.requestsPerSecond <= 0)
        return QStringLiteral("time left unknown until requests are done");
    const double seconds = double(figures.remainingRequests) / figures.requestsPerSecond;
    // Adding 999 ms rounds up to a whole second: 0.2 s left shows as "0:01", not "0:00".
    return QStringLiteral("about %1 left").arg(elapsedText(qint64(seconds * 1000.0 + 999.0)));
}

} // namespace

QString progressText(const ProgressFigures &figures)
{
    return QStringLiteral("%1  words %2  layer %3/%4  %5 req/s  failed %6 of %7  %8")
        .arg(elapsedText(figures.elapsedMs))
        .arg(figures.words)
        .arg(figures.layer)
        .arg(qMax(figures.depth, 1))
        .arg(figures.requestsPerSecond, 0, 'f', 1)
        .arg(figures.failures)
        .arg(figures.requests)
        .arg(timeLeftText(figures));
}

bool ProgressPacer::due(qint64 nowMs)
{
    if (nowMs - m_last < m_intervalMs)
        return false;
    // Counts from the actual time, so a late call moves the following lines back instead of
    // bunching them.
    m_last = nowMs;
    return true;
}

/*
 * Turns running totals into a rate and recent counts by subtracting an older sample from the
 * newest. add() appends and trims the history, since() picks the older sample for a window, and
 * paceText() formats the three figures.
 */
#include "runpace.h"

void RunPace::add(qint64 nowMs, qint64 requests, qint64 failures, qint64 words)
{
    if (!m_samples.empty()) {
        const Sample &last = m_samples.back();
        if (requests < last.requests || failures < last.failures || words < last.words
            || nowMs < last.ms)
            m_samples.clear();
    }
    m_samples.push_back({nowMs, requests, failures, words});
    // Keep one sample at or before the longest window's start, so that the
    // figures span the whole window.
    const qint64 keep = qMax(m_rateWindowMs, m_recentWindowMs);
    // With 60000 ms to keep and a new sample at 61000, the sample at 0 goes if the next one is at
    // 1000 or earlier. The size test keeps index 1 valid.
    while (m_samples.size() > 2 && m_samples[1].ms <= nowMs - keep)
        m_samples.pop_front();
}

const RunPace::Sample &RunPace::since(qint64 windowMs) const
{
    // back() needs a non-empty history, which the callers check first.
    const qint64 start = m_samples.back().ms - windowMs;
    std::size_t at = 0;
    while (at + 1 < m_samples.size() && m_samples[at + 1].ms <= start)
        ++at;
    return m_samples[at];
}

double RunPace::requestsPerSecond() const
{
    if (m_samples.size() < 2)
        return 0;
    const Sample &first = since(m_rateWindowMs);
    const Sample &last = m_samples.back();
    const qint64 spanMs = last.ms - first.ms;
    // add() accepts two samples with the same time, which would divide by zero below.
    if (spanMs <= 0)
        return 0;
    return double(last.requests - first.requests) * 1000.0 / double(spanMs);
}

qint64 RunPace::recentFailures() const
{
    return m_samples.empty() ? 0 : m_samples.back().failures - since(m_recentWindowMs).failures;
}

qint64 RunPace::recentWords() const
{
    return m_samples.empty() ? 0 : m_samples.back().words - since(m_recentWindowMs).words;
}

QString paceText(const RunPace &pace)
{
    return QStringLiteral("  每秒请求：%1  近一分钟失败：%2  新词：%3")
        .arg(pace.requestsPerSecond(), 0, 'f', 1)
        .arg(pace.recentFailures())
        .arg(pace.recentWords());
}

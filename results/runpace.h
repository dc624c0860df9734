#pragma once

#include <QString>

#include <deque>

// A run's pace from samples of its running totals (requests, failed
// requests, stored words), taken about once a second: requests per second
// over the last few seconds, and failures and new words over the last
// minute. Time comes in as milliseconds from any fixed start. Totals that
// go down (a new run) start the figures over.
class RunPace
{
public:
    explicit RunPace(qint64 rateWindowMs = 5000, qint64 recentWindowMs = 60000)
        : m_rateWindowMs(rateWindowMs), m_recentWindowMs(recentWindowMs)
    {
    }

    void add(qint64 nowMs, qint64 requests, qint64 failures, qint64 words);
    void clear() { m_samples.clear(); }

    // 0 before two samples a moment apart.
    double requestsPerSecond() const;
    // Since the sample at or just before a minute ago (since the first
    // sample, early in a run).
    qint64 recentFailures() const;
    qint64 recentWords() const;

private:
    struct Sample
    {
        qint64 ms;
        qint64 requests;
        qint64 failures;
        qint64 words;
    };
    // The oldest sample not before nowMs - windowMs, or the one just before.
    const Sample &since(qint64 windowMs) const;

    qint64 m_rateWindowMs;
    qint64 m_recentWindowMs;
    std::deque<Sample> m_samples;
};

// The window's line beside the status line, e.g.
// "  每秒请求：12.5  近一分钟失败：3  新词：240" (requests per second,
// then the failed requests and the new words of the last minute).
QString paceText(const RunPace &pace);

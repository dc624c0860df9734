#pragma once

#include <QString>

#include <deque>
#include <utility>

// Requests per second over the last few seconds, from samples of the
// running total. Time comes in as milliseconds from any fixed start.
class RequestRate
{
public:
    explicit RequestRate(qint64 windowMs = 5000) : m_windowMs(windowMs) {}

    void add(qint64 nowMs, qint64 requests);
    // 0 before two samples a moment apart.
    double perSecond() const;

private:
    qint64 m_windowMs;
    std::deque<std::pair<qint64, qint64>> m_samples;
};

// The figures one progress line shows.
struct ProgressFigures
{
    qint64 elapsedMs = 0;
    int words = 0;
    int layer = 1;
    int depth = 10;
    double requestsPerSecond = 0;
    qint64 requests = 0;
    qint64 failures = 0;
    qint64 remainingRequests = -1; // -1: not known (see remainingRequests)
};

// The requests a run has left once it works on its last layer: each word
// still due there (or above) asked of every ticked source, plus the tasks
// queued or running. -1 before the last layer, when what later layers will
// bring is not known. An estimate from above: a seed that reaches its
// quota ends its words' requests early.
qint64 remainingRequests(int layer, int depth, int dueWords, int sources, int pendingTasks);

// e.g. "0:05  words 1234  layer 2/10  18.5 req/s  failed 3 of 240  about
// 1:20 left"; when the time left cannot be estimated the line says why
// ("time left unknown before the last layer", "... until requests are
// done"). Plain ASCII, so that its length is its width on a terminal.
QString progressText(const ProgressFigures &figures);

// "m:ss", or "h:mm:ss" from an hour on.
QString elapsedText(qint64 ms);

// When the next progress line is due: every intervalMs, the first one at
// once or only after a whole interval.
class ProgressPacer
{
public:
    ProgressPacer(qint64 intervalMs, bool firstAtOnce)
        : m_intervalMs(intervalMs), m_last(firstAtOnce ? -intervalMs : 0)
    {
    }
    bool due(qint64 nowMs);

private:
    qint64 m_intervalMs;
    qint64 m_last;
};

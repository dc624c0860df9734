#pragma once

#include <QtGlobal>

#include <atomic>
#include <functional>

// Thins the record pane's feed to about one line per interval across all
// fetch tasks, without making any task wait: a candidate is shown only when
// the interval since the last shown one has passed; the others are dropped.
// Thread-safe and lock-free.
class SampleThinner
{
public:
    using Clock = std::function<qint64()>; // milliseconds, monotonic

    explicit SampleThinner(int intervalMs = 100, Clock nowMs = Clock());

    // True when this candidate should be shown.
    bool offer();

private:
    int m_intervalMs;
    Clock m_now;
    std::atomic<qint64> m_nextShowMs{0};
};

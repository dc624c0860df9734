#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

// A 5 ms timer on the calling thread's event loop and the longest gap
// between two of its timeouts: how long the loop was kept from serving
// the window.
class GapWatch : public QObject
{
public:
    static constexpr int kIntervalMs = 5;
    static constexpr qint64 kSlowMs = 50;

    GapWatch();
    void start();
    void stop();

    double longestMs() const { return m_longestNs / 1e6; }
    // When the longest gap began, in seconds after start().
    double longestAt() const { return m_longestAtNs / 1e9; }
    // CPU time the GUI thread used during the longest gap: near the gap
    // itself when the thread was busy, near zero when it waited (for a
    // lock, or for a core).
    double longestCpuMs() const { return m_longestCpuNs / 1e6; }
    int ticks() const { return m_ticks; }
    // Gaps longer than kSlowMs.
    int slowGaps() const { return m_slow; }

private:
    void onTick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
    qint64 m_longestAtNs = 0;
    qint64 m_longestCpuNs = 0;
    qint64 m_lastCpuNs = 0;
    int m_ticks = 0;
    int m_slow = 0;
};

#pragma once

#include "fetchoutcome.h"

#include <QString>

#include <functional>
#include <mutex>
#include <vector>

// One pause or resume of a source, for the log.
struct BackoffEvent
{
    enum Kind {
        Paused,  // the source rests for durationMs
        Probe,   // its pause is over; one probe request was let through
        Resumed  // an answer cleared the pause; durationMs is how long it was held back
    };
    int source = -1;
    Kind kind = Paused;
    qint64 durationMs = 0;
    QString reason; // Chinese, for the user's log
};

// Keeps failing sources from being hammered. Thread-safe: fetch tasks
// record outcomes from pool threads while the gate asks whether a source may
// start. Sources are list indexes; unknown ones start freely.
//
// Rules, per source:
// - A failure that carries a Retry-After (429 or 503, > 0 ms) pauses the
//   source for that long, at most 10 minutes.
// - Otherwise the third failure in a row pauses it for 30 s.
// - When a pause is over the source is still held: the next start is a
//   probe, and only one probe is in flight at a time. A failure after the
//   pause (the probe's, normally) pauses it again for twice the last pause,
//   at least 30 s and at most 10 minutes, unless a Retry-After says otherwise.
// - An answer (Ok or Empty) clears the failure count and the hold. During a
//   pause only a Retry-After pause outlives an answer, since the server
//   asked for it; failures during a pause come from requests started before
//   it and change nothing, except that a longer Retry-After extends it.
// - Cancelled changes nothing.
// - A time-out or a failed connection makes the source silent until the
//   server next replies (any outcome that came from the server, failures
//   such as HTTP 5xx included). A silent source starts one task at a time,
//   as a probe; the engine neither waits for its tasks nor queues more.
//   markSilent() does the same for a request that has gone unanswered for
//   long, before it fails. Silence queues no event.
// Each pause, probe and resume queues one event; takeEvents() hands them over.
// Whole seconds for the log and the tooltips, rounded up so that a pause
// never reads "0 秒" while it lasts.
QString secondsRoundedUp(qint64 ms);

class SourceBackoff
{
public:
    using Clock = std::function<qint64()>;

    static constexpr int kFailuresBeforePause = 3;
    static constexpr qint64 kFirstPauseMs = 30 * 1000;
    static constexpr int kMaxQueuedEvents = 1000;

    // nowMs is a monotonic millisecond clock; empty means steady_clock.
    explicit SourceBackoff(Clock nowMs = Clock());

    // retryAfterMs: what retryAfterFor() gave for the reply, -1 for none.
    void record(int source, FetchOutcome outcome, qint64 retryAfterMs = -1);

    // Asked before a task of the source starts. When start is true and
    // probeId is not 0, the task is the probe: pass probeId to taskEnded().
    struct StartDecision
    {
        bool start = true;
        quint64 probeId = 0;
    };
    StartDecision tryStart(int source);

    // A request of the source has had no reply for long: silent as after a
    // time-out, though nothing has failed yet (no failure is counted).
    void markSilent(int source);

    // The probe task ended. If its outcome decided nothing (cancelled or
    // never recorded), the next start becomes the probe.
    void taskEnded(int source, quint64 probeId);

    // Whether tryStart would let a task start now, without taking the probe.
    bool canStart(int source) const;
    bool isPaused(int source) const;     // inside a pause
    bool isHeld(int source) const;       // paused, or waiting for a probe to answer
    bool isSilent(int source) const;     // timed out or unreachable, no reply since
    qint64 pauseRemainingMs(int source) const;
    qint64 lastPauseMs(int source) const;
    int consecutiveFailures(int source) const;

    std::vector<BackoffEvent> takeEvents();

private:
    struct State
    {
        int consecutiveFailures = 0;
        bool held = false;
        bool silent = false;
        bool fromRetryAfter = false;
        qint64 pausedUntil = 0;
        qint64 lastPauseMs = 0;
        qint64 heldSince = 0;
        quint64 probeInFlight = 0;
    };

    State *stateLocked(int source);
    const State *stateLocked(int source) const;
    static bool mayStartLocked(const State *state, qint64 now);
    void pauseLocked(int source, State &state, qint64 now, qint64 pauseMs, bool fromRetryAfter,
                     const QString &reason);
    void pushLocked(BackoffEvent event);

    Clock m_now;
    mutable std::mutex m_mutex;
    std::vector<State> m_states;
    std::vector<BackoffEvent> m_events;
    quint64 m_nextProbeId = 1;
};

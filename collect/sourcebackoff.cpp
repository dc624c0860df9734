/*
 * Decides per source whether a new task may start, from the outcomes of its earlier requests.
 * record() turns failures into pauses and answers into a clean state, and tryStart() reads that
 * state and lets one probe through once a pause is over or while the source is silent. The caller
 * hands the probe's id back through taskEnded(), so that a probe without a verdict does not block
 * the source. States and the event queue share one mutex, and methods ending in Locked expect it
 * to be held.
 */
#include "sourcebackoff.h"

#include <chrono>

namespace {

qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

QString secondsRoundedUp(qint64 ms)
{
    // 1 ms and 1000 ms both read as 1, 1001 ms as 2.
    return QString::number((ms + 999) / 1000);
}

SourceBackoff::SourceBackoff(Clock nowMs)
    : m_now(nowMs ? std::move(nowMs) : Clock(steadyNowMs))
{
}

// Grows the list up to the source asked for. Growing can move the states, so a pointer is good
// only under the lock and until the next call for a new source.
SourceBackoff::State *SourceBackoff::stateLocked(int source)
{
    if (source < 0)
        return nullptr;
    if (size_t(source) >= m_states.size())
        m_states.resize(size_t(source) + 1);
    return &m_states[size_t(source)];
}

// The reading overload never grows the list: a source not yet recorded gives null, which callers
// treat as a clean state.
const SourceBackoff::State *SourceBackoff::stateLocked(int source) const
{
    if (source < 0 || size_t(source) >= m_states.size())
        return nullptr;
    return &m_states[size_t(source)];
}

void SourceBackoff::pushLocked(BackoffEvent event)
{
    // When nobody collects the events, the oldest gives way, so the queue stays at
    // kMaxQueuedEvents.
    if (m_events.size() >= size_t(kMaxQueuedEvents))
        m_events.erase(m_events.begin());
    m_events.push_back(std::move(event));
}

void SourceBackoff::pauseLocked(int source, State &state, qint64 now, qint64 pauseMs,
                                bool fromRetryAfter, const QString &reason)
{
    // Set only on the first pause of a series, so the Resumed event reports the whole time held
    // back, not just the last pause.
    if (!state.held) {
        state.held = true;
        state.heldSince = now;
    }
    state.pausedUntil = now + pauseMs;
    state.lastPauseMs = pauseMs;
    state.fromRetryAfter = fromRetryAfter;
    // A probe still out answers during the pause and is ignored.
    state.probeInFlight = 0;
    pushLocked({source, BackoffEvent::Paused, pauseMs, reason});
}

void SourceBackoff::record(int source, FetchOutcome outcome, qint64 retryAfterMs)
{
    if (source < 0 || outcome == FetchOutcome::Cancelled)
        return;
    // The clock is read before locking, so a caller's clock function never runs under m_mutex.
    const qint64 now = m_now();
    const qint64 retryMs = retryAfterMs > 0 ? qMin(retryAfterMs, kMaxPauseMs) : 0;

    std::lock_guard<std::mutex> lock(m_mutex);
    // The reference stays valid to the end: the helpers called below do not resize m_states.
    State &state = *stateLocked(source);
    const bool inPause = state.held && now < state.pausedUntil;
    if (isTimedReply(outcome))
        state.silent = false;
    else if (outcome == FetchOutcome::Timeout || outcome == FetchOutcome::ConnectFailed)
        state.silent = true;

    if (!isServerFailure(outcome)) {
        if (inPause && state.fromRetryAfter)
            return;
        if (state.held)
            pushLocked({source, BackoffEvent::Resumed, now - state.heldSince,
                        QStringLiteral("恢复正常（%1）").arg(outcomeLabel(outcome))});
        // Also zeroes the probe id and the last pause, so a later taskEnded() with the old id
        // matches nothing and the next series of failures starts again at the first pause.
        state = State();
        return;
    }

    if (inPause) {
        // Compares end times, so a pause only gets longer: with 20 s left, a wait of 15 s changes
        // nothing and one of 60 s replaces it. The failure count is left alone either way.
        if (retryMs > 0 && now + retryMs > state.pausedUntil)
            pauseLocked(source, state, now, retryMs, true,
                        QStringLiteral("%1，服务器要求等待 %2 秒")
                            .arg(outcomeLabel(outcome), secondsRoundedUp(retryMs)));
        return;
    }

    ++state.consecutiveFailures;
    if (retryMs > 0) {
        pauseLocked(source, state, now, retryMs, true,
                    QStringLiteral("%1，服务器要求等待 %2 秒")
                        .arg(outcomeLabel(outcome), secondsRoundedUp(retryMs)));
    } else if (state.held) {
        // A 30 s pause is followed by 60 s. After a server's wait of 5 s, twice that is only 10 s,
        // so the lower bound makes it 30 s.
        const qint64 pauseMs = qBound(kFirstPauseMs, 2 * state.lastPauseMs, kMaxPauseMs);
        pauseLocked(source, state, now, pauseMs, false,
                    QStringLiteral("试探请求失败（%1），暂停 %2 秒")
                        .arg(outcomeLabel(outcome), secondsRoundedUp(pauseMs)));
    } else if (state.consecutiveFailures >= kFailuresBeforePause) {
        // Reached only by a source not held; a held one is paused again by the branch above at its
        // first failure, whatever the count.
        pauseLocked(source, state, now, kFirstPauseMs, false,
                    QStringLiteral("连续失败 %1 次（最近一次：%2），暂停 %3 秒")
                        .arg(state.consecutiveFailures)
                        .arg(outcomeLabel(outcome), secondsRoundedUp(kFirstPauseMs)));
    }
}

void SourceBackoff::markSilent(int source)
{
    if (source < 0)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    stateLocked(source)->silent = true;
}

SourceBackoff::StartDecision SourceBackoff::tryStart(int source)
{
    const qint64 now = m_now();
    std::lock_guard<std::mutex> lock(m_mutex);
    State *state = source < 0 ? nullptr : stateLocked(source);
    // Check and probe assignment happen under one lock, so two threads cannot both become the
    // probe.
    if (!mayStartLocked(state, now))
        return {false, 0};
    if (!state || (!state->held && !state->silent))
        return {true, 0};
    // Ids count up from 1, which leaves 0 to mean "no probe", both here and in StartDecision.
    state->probeInFlight = m_nextProbeId++;
    if (state->held)
        pushLocked({source, BackoffEvent::Probe, 0,
                    QStringLiteral("暂停结束，先发一个试探请求")});
    return {true, state->probeInFlight};
}

void SourceBackoff::taskEnded(int source, quint64 probeId)
{
    if (!probeId)
        return;
    std::lock_guard<std::mutex> lock(m_mutex);
    State *state = stateLocked(source);
    // A new pause clears the id and a later start issues another, so an old probe that ends late
    // must not clear its successor's.
    if (state && state->probeInFlight == probeId)
        state->probeInFlight = 0;
}

// A source that is neither held nor silent starts at once; a held one only
// when its pause is over and no probe is out, a silent one when no probe is out.
bool SourceBackoff::mayStartLocked(const State *state, qint64 now)
{
    if (!state)
        return true;
    if (state->held && now < state->pausedUntil)
        return false;
    return !(state->held || state->silent) || !state->probeInFlight;
}

bool SourceBackoff::canStart(int source) const
{
    const qint64 now = m_now();
    std::lock_guard<std::mutex> lock(m_mutex);
    return mayStartLocked(stateLocked(source), now);
}

bool SourceBackoff::isPaused(int source) const
{
    return pauseRemainingMs(source) > 0;
}

bool SourceBackoff::isHeld(int source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const State *state = stateLocked(source);
    return state && state->held;
}

bool SourceBackoff::isSilent(int source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const State *state = stateLocked(source);
    return state && state->silent;
}

qint64 SourceBackoff::pauseRemainingMs(int source) const
{
    const qint64 now = m_now();
    std::lock_guard<std::mutex> lock(m_mutex);
    const State *state = stateLocked(source);
    if (!state || !state->held)
        return 0;
    // A source whose pause has run out but which still awaits its probe gives 0: isPaused() is
    // then false while isHeld() stays true.
    return qMax(qint64(0), state->pausedUntil - now);
}

qint64 SourceBackoff::lastPauseMs(int source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const State *state = stateLocked(source);
    return state ? state->lastPauseMs : 0;
}

int SourceBackoff::consecutiveFailures(int source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const State *state = stateLocked(source);
    return state ? state->consecutiveFailures : 0;
}

std::vector<BackoffEvent> SourceBackoff::takeEvents()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<BackoffEvent> events;
    // The swap empties the queue in the same step, so each event is handed out once, oldest first.
    events.swap(m_events);
    return events;
}

#pragma once

#include "fetchoutcome.h"
#include "sourcebackoff.h"

#include <QString>

#include <array>
#include <mutex>
#include <vector>

// Figures of one source over one span (the current run, or since start-up).
struct SourceFigures
{
    int requests = 0;        // finished requests; cancelled ones are not counted
    int withSuggestions = 0; // Ok
    int empty = 0;           // Empty
    int failures = 0;        // every failure kind together
    int cancelled = 0;
    std::array<int, kFetchOutcomeCount> byOutcome{};
    qint64 newWords = 0;
    qint64 medianReplyMs = -1; // of the last replies the server answered; -1 when none

    int count(FetchOutcome outcome) const { return byOutcome[size_t(outcome)]; }
};

// What the source panel shows, worst first:
// - Paused:   the backoff holds it and its pause time is not over.
// - Failing:  the backoff still holds it (waiting for a probe to answer), or
//             the last reply of this run failed, or more than half of the
//             last replies of this run failed.
// - Degraded: at least one of the last replies of this run failed.
// - Healthy:  otherwise, also before any reply.
// "The last replies" are the last kRecentReplies non-cancelled outcomes.
enum class SourceStatus { Healthy, Degraded, Failing, Paused };

QString statusLabel(SourceStatus status);

struct SourceSnapshot
{
    SourceFigures run;
    SourceFigures total;
    SourceStatus status = SourceStatus::Healthy;
    int consecutiveFailures = 0; // as the backoff counts them, across runs
    qint64 pauseRemainingMs = 0;
};

// Per-source request figures for the current run and since start-up, plus
// the backoff that rests failing sources. Thread-safe and cheap: fetch tasks
// record from pool threads, the GUI thread reads; one mutex guards short
// sections. Sources are indexes into the source list; unknown indexes read
// as zero figures.
class SourceHealth
{
public:
    static constexpr int kReplyTimeSamples = 256;
    static constexpr int kRecentReplies = 10;

    explicit SourceHealth(SourceBackoff::Clock nowMs = SourceBackoff::Clock());

    // Starts the figures of a new run; start-up totals and pauses stay.
    // Returns the run's number for record().
    quint64 beginRun();

    // One finished request. replyMs < 0 means not timed; newWords are the
    // words it added to the store. retryAfterMs: see retryAfterFor(). run is
    // what beginRun() gave when the request's task was started, 0 for the
    // current run: a request of an earlier run counts in the totals and the
    // backoff only, never in the figures of the run after it.
    // toBackoff false: the figures only (a failure that a proxy of the
    // list is blamed for must not rest the source itself).
    void record(int source, FetchOutcome outcome, qint64 replyMs, int newWords,
                qint64 retryAfterMs = -1, quint64 run = 0, bool toBackoff = true);

    SourceSnapshot snapshot(int source) const;

    // What failed in this run and how often, most frequent first, e.g.
    // "超时 5 次，HTTP 429 2 次"; empty when nothing failed.
    QString failureSummary(int source) const;

    // Every figure as a tooltip, titled with the source's name.
    QString tooltipText(int source, const QString &sourceName) const;

    SourceBackoff &backoff() { return m_backoff; }
    const SourceBackoff &backoff() const { return m_backoff; }
    std::vector<BackoffEvent> takeEvents() { return m_backoff.takeEvents(); }

private:
    struct Span
    {
        SourceFigures figures;
        std::array<qint64, kReplyTimeSamples> replyMs{};
        int samples = 0;
        int nextSample = 0;

        void add(FetchOutcome outcome, qint64 ms, int newWords);
        qint64 median() const;
    };
    struct State
    {
        Span run;
        Span total;
        std::array<bool, kRecentReplies> recentFailed{};
        int recentCount = 0;
        int recentNext = 0;
        bool lastFailed = false;
    };

    SourceBackoff m_backoff;
    mutable std::mutex m_mutex;
    std::vector<State> m_states;
    quint64 m_run = 1;
};

// The same texts for a snapshot already taken.
QString failureSummaryText(const SourceFigures &figures);
QString tooltipTextFor(const SourceSnapshot &snapshot, const QString &sourceName);

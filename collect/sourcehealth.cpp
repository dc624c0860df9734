/*
 * Counts what each source's requests came to and derives the state shown for the source. record()
 * adds an outcome to the start-up span and, when it belongs to the current run, to the run span
 * and a ring of recent failures; only after that does it pass the outcome to the backoff.
 * snapshot() copies the figures under the same mutex, then asks the backoff for its part and picks
 * the status. The text functions work from such a copy and need no lock. beginRun() clears the run
 * part and gives out the number by which late requests are recognised.
 */
#include "sourcehealth.h"

#include <QStringList>

#include <algorithm>

namespace {

QStringList spanLines(const QString &title, const SourceFigures &figures)
{
    QString counts = QStringLiteral("%1：请求 %2 次，有结果 %3 次，无结果 %4 次，失败 %5 次")
                         .arg(title)
                         .arg(figures.requests)
                         .arg(figures.withSuggestions)
                         .arg(figures.empty)
                         .arg(figures.failures);
    // Cancelled requests are not part of the request count, so they are shown apart, and only when
    // there are some.
    if (figures.cancelled > 0)
        counts += QStringLiteral("，取消 %1 次").arg(figures.cancelled);
    const QString median = figures.medianReplyMs < 0
                               ? QStringLiteral("无")
                               : QStringLiteral("%1 毫秒").arg(figures.medianReplyMs);
    QStringList lines{counts, QStringLiteral("  新词 %1 个，回复时间中位数 %2")
                                  .arg(figures.newWords)
                                  .arg(median)};
    const QString failed = failureSummaryText(figures);
    if (!failed.isEmpty())
        lines.append(QStringLiteral("  失败：") + failed);
    return lines;
}

} // namespace

QString statusLabel(SourceStatus status)
{
    switch (status) {
    case SourceStatus::Healthy: return QStringLiteral("正常");
    case SourceStatus::Degraded: return QStringLiteral("不稳定");
    case SourceStatus::Failing: return QStringLiteral("失败");
    case SourceStatus::Paused: return QStringLiteral("已暂停");
    }
    // Reached only by a value that is none of the enumerators.
    return QString();
}

// A cancelled request returns early, so requests stays the sum of withSuggestions, empty and
// failures.
void SourceHealth::Span::add(FetchOutcome outcome, qint64 ms, int words)
{
    ++figures.byOutcome[size_t(outcome)];
    if (outcome == FetchOutcome::Cancelled) {
        ++figures.cancelled;
        return;
    }
    ++figures.requests;
    if (outcome == FetchOutcome::Ok)
        ++figures.withSuggestions;
    else if (outcome == FetchOutcome::Empty)
        ++figures.empty;
    else
        ++figures.failures;
    figures.newWords += qMax(0, words);
    if (ms >= 0 && isTimedReply(outcome)) {
        // The samples form a ring: once 256 are held, the next one overwrites the oldest and
        // samples stays at 256.
        replyMs[size_t(nextSample)] = ms;
        nextSample = (nextSample + 1) % kReplyTimeSamples;
        samples = qMin(samples + 1, kReplyTimeSamples);
    }
}

qint64 SourceHealth::Span::median() const
{
    if (samples == 0)
        return -1;
    // Sorting a copy keeps the ring in arrival order, which add() relies on to overwrite the
    // oldest. Only the first samples slots are filled, so only these are sorted. With 10, 20, 30
    // and 50, mid is 2 and the result is (20 + 30) / 2 = 25.
    std::array<qint64, kReplyTimeSamples> sorted = replyMs;
    std::sort(sorted.begin(), sorted.begin() + samples);
    const int mid = samples / 2;
    if (samples % 2)
        return sorted[size_t(mid)];
    return (sorted[size_t(mid - 1)] + sorted[size_t(mid)]) / 2;
}

SourceHealth::SourceHealth(SourceBackoff::Clock nowMs)
    : m_backoff(std::move(nowMs))
{
}

// m_run starts at 1 and is raised before it is returned, so the first call gives 2 and 0 stays
// free to mean the current run in record(). Old recentFailed entries may stay, since a recentCount
// of 0 hides them.
quint64 SourceHealth::beginRun()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_run;
    for (State &state : m_states) {
        state.run = Span();
        state.recentCount = 0;
        state.recentNext = 0;
        state.lastFailed = false;
    }
    return m_run;
}

void SourceHealth::record(int source, FetchOutcome outcome, qint64 replyMs, int newWords,
                          qint64 retryAfterMs, quint64 run, bool toBackoff)
{
    if (source < 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The table grows when an index is first recorded; snapshot() never grows it and leaves
        // zero figures for an index beyond the end.
        if (size_t(source) >= m_states.size())
            m_states.resize(size_t(source) + 1);
        State &state = m_states[size_t(source)];
        state.total.add(outcome, replyMs, newWords);
        const bool thisRun = run == 0 || run == m_run;
        if (thisRun)
            state.run.add(outcome, replyMs, newWords);
        // A cancelled request says nothing about the server, so it neither takes a place among the
        // recent replies nor changes lastFailed.
        if (thisRun && outcome != FetchOutcome::Cancelled) {
            const bool failed = isServerFailure(outcome);
            state.recentFailed[size_t(state.recentNext)] = failed;
            state.recentNext = (state.recentNext + 1) % kRecentReplies;
            state.recentCount = qMin(state.recentCount + 1, kRecentReplies);
            state.lastFailed = failed;
        }
    }
    // The backoff is called after m_mutex is released, so none of its work runs under this lock.
    if (toBackoff)
        m_backoff.record(source, outcome, retryAfterMs);
}

SourceSnapshot SourceHealth::snapshot(int source) const
{
    SourceSnapshot snap;
    int recentFailures = 0;
    int recentCount = 0;
    bool lastFailed = false;
    if (source >= 0) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (size_t(source) < m_states.size()) {
            const State &state = m_states[size_t(source)];
            snap.run = state.run.figures;
            snap.run.medianReplyMs = state.run.median();
            snap.total = state.total.figures;
            snap.total.medianReplyMs = state.total.median();
            recentCount = state.recentCount;
            // The ring fills from slot 0, so the first recentCount slots are the valid ones; their
            // order does not matter for a count.
            for (int i = 0; i < recentCount; ++i)
                recentFailures += state.recentFailed[size_t(i)] ? 1 : 0;
            lastFailed = state.lastFailed;
        }
    }

    snap.consecutiveFailures = m_backoff.consecutiveFailures(source);
    snap.pauseRemainingMs = m_backoff.pauseRemainingMs(source);
    // The worst state is tested first. With ten recent replies, five failures and a good last
    // reply, 2 * 5 > 10 is false and the source is Degraded; a sixth failure makes it Failing.
    // With no replies 0 > 0 is false, so an unused source stays Healthy.
    if (snap.pauseRemainingMs > 0)
        snap.status = SourceStatus::Paused;
    else if (m_backoff.isHeld(source) || lastFailed || 2 * recentFailures > recentCount)
        snap.status = SourceStatus::Failing;
    else if (recentFailures > 0)
        snap.status = SourceStatus::Degraded;
    return snap;
}

QString SourceHealth::failureSummary(int source) const
{
    return failureSummaryText(snapshot(source).run);
}

QString SourceHealth::tooltipText(int source, const QString &sourceName) const
{
    return tooltipTextFor(snapshot(source), sourceName);
}

QString failureSummaryText(const SourceFigures &figures)
{
    std::vector<FetchOutcome> failed;
    for (int i = 0; i < kFetchOutcomeCount; ++i) {
        const FetchOutcome outcome = FetchOutcome(i);
        if (isFailure(outcome) && figures.count(outcome) > 0)
            failed.push_back(outcome);
    }
    // The stable sort leaves kinds with equal counts in enum order, so the text does not shuffle
    // between calls.
    std::stable_sort(failed.begin(), failed.end(), [&](FetchOutcome a, FetchOutcome b) {
        return figures.count(a) > figures.count(b);
    });
    QStringList parts;
    for (FetchOutcome outcome : failed)
        parts.append(QStringLiteral("%1 %2 次").arg(outcomeLabel(outcome)).arg(figures.count(outcome)));
    return parts.join(QStringLiteral("，"));
}

QString tooltipTextFor(const SourceSnapshot &snapshot, const QString &sourceName)
{
    QString status = QStringLiteral("状态：") + statusLabel(snapshot.status);
    if (snapshot.pauseRemainingMs > 0)
        status += QStringLiteral("，还剩 %1 秒").arg(secondsRoundedUp(snapshot.pauseRemainingMs));
    if (snapshot.consecutiveFailures > 0)
        status += QStringLiteral("，连续失败 %1 次").arg(snapshot.consecutiveFailures);

    QStringList lines{sourceName, status};
    lines += spanLines(QStringLiteral("本次运行"), snapshot.run);
    lines += spanLines(QStringLiteral("自启动以来"), snapshot.total);
    return lines.join(QLatin1Char('\n'));
}

#pragma once

#include "fetchoutcome.h"
#include "proxylist.h"

#include <QString>
#include <QVector>

#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

// What a reply through a member says about the member.
enum class ProxyVerdict {
    Answer,        // the source answered: the member's cool-downs are cleared
    MemberFailure, // connection failed or timed out: unusable for every source
    SourceRefusal, // 403, 429 or a reply that stopped matching: unusable for that source
    Other          // the source's own trouble; the member is not blamed
};
ProxyVerdict proxyVerdictOf(FetchOutcome outcome);

// Requests and failures through one member, for tooltips and closing lines.
struct ProxyMemberFigures
{
    int requests = 0;
    int connectFailures = 0; // connection failed or timed out
    int refusals403 = 0;
    int refusals429 = 0;
    int noMatch = 0;
    int failures() const { return connectFailures + refusals403 + refusals429 + noMatch; }
};

// Spreads the requests of a run over the members of the proxy list.
// Thread-safe: the gate reserves members from whichever thread pumps it,
// fetch tasks record outcomes from pool threads.
//
// - A request of a source takes, among the members usable for it, the one
//   that has rested longest for that source. With sticky on, a source keeps
//   its member while the member answers; it moves on only when the member
//   becomes unusable for it.
// - A member is unusable for every source for a cool-down after a failed or
//   timed-out connection, and for one source after a 403, a 429 or a reply
//   that stopped matching. Cool-downs start at 60 s and double with each
//   failure up to 1 h, with +-10 % jitter; a Retry-After replaces the
//   computed one (at most 1 h). Failures of requests already under way
//   while a cool-down runs add nothing. An answer clears the member's own
//   cool-down and the one for the source that answered.
// - A member that has not replied yet (at the start, or after a failed
//   connection) takes one request at a time, so a proxy that accepts and
//   never answers holds one thread, not all of them, until it is passed
//   over.
// - At most ratePerSecond requests a second go to one source through one
//   member (evenly spaced); 0 means no limit.
class ProxyPool
{
public:
    using Clock = std::function<qint64()>; // monotonic milliseconds
    using Jitter = std::function<double()>; // uniform in [0, 1)

    static constexpr qint64 kFirstCooldownMs = 60 * 1000;
    static constexpr qint64 kMaxCooldownMs = 60 * 60 * 1000;
    // A member with a request unanswered this long is passed over until it
    // answers or fails: suggestion services answer in a fraction of that,
    // and a proxy that accepts and never replies must not take the run's
    // threads one by one until its time-out.
    static constexpr qint64 kSilentAfterMs = 2000;

    struct Settings
    {
        bool sticky = false;
        double ratePerSecond = 0;
    };

    ProxyPool(QVector<tProxyMember> members, Settings settings, Clock nowMs = Clock(),
              Jitter jitter = Jitter());

    int size() const { return m_members.size(); }
    const tProxyMember &member(int index) const { return m_members.at(index); }

    // Reserves a member for the next request of source: its rate slot is
    // taken. -1 when none may be used now.
    int reserve(int source);
    // The member reserve() gave for source, oldest first; a fresh reserve()
    // when none is waiting (a task started without the gate). The request
    // counts as under way from now until release(): pass *ticket to it.
    int take(int source, qint64 *ticket = nullptr);
    void release(int member, qint64 ticket);
    // How long until reserve() can give source a member: 0 now, -1 never
    // (none is usable), else the wait for a rate slot or a cool-down.
    qint64 waitMs(int source) const;
    // Some member is not cooling down for source (it may wait for a rate slot).
    bool usableFor(int source) const;

    void record(int member, int source, FetchOutcome outcome, qint64 retryAfterMs = -1);

    ProxyMemberFigures figures(int member) const;
    ProxyMemberFigures figures(int member, int source) const;
    qint64 cooldownRemainingMs(int member, int source = -1) const;

private:
    struct Lane // one member for one source
    {
        // When it was last used, in reservations: requests of the same
        // millisecond still rotate. -1: never, so it has rested longest.
        qint64 lastUsed = -1;
        qint64 nextSlot = 0;   // rate limit: not before this
        qint64 coolUntil = 0;
        int failures = 0;
        ProxyMemberFigures figures;
    };
    struct State // one member
    {
        qint64 coolUntil = 0;
        int failures = 0;
        std::vector<Lane> lanes;
        ProxyMemberFigures figures;
        std::multiset<qint64> underWay; // start times of its requests
        // When its reservations were made that no task has taken yet; one
        // that a dropped task never takes stops counting after
        // kSilentAfterMs.
        std::multiset<qint64> reservedAt;
        bool replied = false;           // a reply came through it since it last failed
    };

    Lane &laneLocked(int member, int source);
    const Lane *laneLocked(int member, int source) const;
    bool coolingLocked(int member, int source, qint64 now) const;
    int pickLocked(int source, qint64 now) const;
    qint64 cooldownLocked(int failures, qint64 retryAfterMs);

    QVector<tProxyMember> m_members;
    Settings m_settings;
    qint64 m_intervalMs = 0;
    Clock m_now;
    Jitter m_jitter;
    mutable std::mutex m_mutex;
    std::vector<State> m_states;
    qint64 m_uses = 0;
    std::vector<int> m_sticky;                 // per source; -1: none yet
    std::vector<std::deque<int>> m_reserved;   // per source
};

// "连接失败或超时 2 次，HTTP 403 1 次": the failures among figures; empty
// when there are none.
QString proxyFailureText(const ProxyMemberFigures &figures);

// The closing lines of a run: one per member that failed, with its
// failures and what is left of its cool-down.
QStringList proxyHealthLines(const ProxyPool &pool);

// For a source's tooltip: one line per member that failed for it.
QStringList proxySourceLines(const ProxyPool &pool, int source);

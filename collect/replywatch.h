#pragma once

#include <QtGlobal>

#include <functional>
#include <map>
#include <mutex>
#include <vector>

// The requests of a run that are waiting for their reply: per source, and
// since when. Suggestion services answer in tens to a few hundred
// milliseconds, well under a second even over a slow link, so a request with
// no reply after the hold time (2 s; the once-a-second tick sees it 2 to 3 s
// after it went out) is most likely a dead source's: the engine then lets it hold neither the
// layer nor the run's end and makes its source silent, as a time-out would,
// while the transfer itself runs on to its own time-out and a late reply is
// merged as usual. "No reply" means the request has not ended: replies are a
// few kilobytes, so their first byte is never far from their last.
// Thread-safe: pool threads begin and end requests while the tick reads.
class ReplyWatch
{
public:
    using Clock = std::function<qint64()>;

    static constexpr qint64 kHoldMs = 2000;

    // nowMs is a monotonic millisecond clock; empty means steady_clock.
    explicit ReplyWatch(Clock nowMs = Clock(), qint64 holdMs = kHoldMs);

    // A request of the source goes out now; pass the id to ended() when it
    // is over, whatever its outcome.
    quint64 began(int source);
    void ended(quint64 id);

    // The sources of requests that have passed the hold time since the last
    // call; each request is named once, its source once per call.
    std::vector<int> takeOverdueSources();
    // Requests of the source out for longer than the hold time.
    int overdue(int source) const;
    int waiting() const;

    // One request, from its start to its end.
    class Scope
    {
    public:
        Scope(ReplyWatch &watch, int source) : m_watch(watch), m_id(watch.began(source)) {}
        ~Scope() { m_watch.ended(m_id); }
        Scope(const Scope &) = delete;
        Scope &operator=(const Scope &) = delete;

    private:
        ReplyWatch &m_watch;
        quint64 m_id;
    };

private:
    struct Request
    {
        int source = -1;
        qint64 since = 0;
        bool named = false;
    };

    Clock m_now;
    qint64 m_holdMs;
    mutable std::mutex m_mutex;
    std::map<quint64, Request> m_requests; // by id, so oldest first
    quint64 m_nextId = 1;
};

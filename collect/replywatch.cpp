#include "replywatch.h"

#include <algorithm>
#include <chrono>

namespace {

qint64 steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace

ReplyWatch::ReplyWatch(Clock nowMs, qint64 holdMs)
    : m_now(nowMs ? std::move(nowMs) : Clock(steadyNowMs))
    , m_holdMs(holdMs)
{
}

quint64 ReplyWatch::began(int source)
{
    // The clock is read under the lock so that ids and start times agree.
    std::lock_guard<std::mutex> lock(m_mutex);
    const quint64 id = m_nextId++;
    m_requests.emplace(id, Request{source, m_now(), false});
    return id;
}

void ReplyWatch::ended(quint64 id)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.erase(id);
}

std::vector<int> ReplyWatch::takeOverdueSources()
{
    const qint64 now = m_now();
    std::vector<int> sources;
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto &entry : m_requests) {
        Request &request = entry.second;
        // Oldest first: the rest are younger still.
        if (now - request.since <= m_holdMs)
            break;
        if (request.named)
            continue;
        request.named = true;
        if (std::find(sources.begin(), sources.end(), request.source) == sources.end())
            sources.push_back(request.source);
    }
    return sources;
}

int ReplyWatch::overdue(int source) const
{
    const qint64 now = m_now();
    std::lock_guard<std::mutex> lock(m_mutex);
    int count = 0;
    for (const auto &entry : m_requests) {
        if (now - entry.second.since <= m_holdMs)
            break;
        if (entry.second.source == source)
            ++count;
    }
    return count;
}

int ReplyWatch::waiting() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_requests.size());
}

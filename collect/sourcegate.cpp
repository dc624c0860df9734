#include "sourcegate.h"

#include "sourcebackoff.h"

#include <algorithm>
#include <limits>

SourceGate::SourceGate(StartOnPool startOnPool, SourceBackoff *backoff)
    : m_startOnPool(std::move(startOnPool))
    , m_backoff(backoff)
    , m_limit(std::numeric_limits<int>::max())
{
}

int SourceGate::limitFor(int threads, int tickedSources)
{
    const long long share = 2LL * std::max(threads, 0);
    const long long ticked = std::max(tickedSources, 1);
    return int(std::max(1LL, (share + ticked - 1) / ticked));
}

void SourceGate::setLimit(int threads, int tickedSources)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_limit = limitFor(threads, tickedSources);
    }
    pump();
}

int SourceGate::limit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limit;
}

SourceGate::Lane &SourceGate::laneLocked(int source)
{
    if (size_t(source) >= m_lanes.size())
        m_lanes.resize(size_t(source) + 1);
    return m_lanes[size_t(source)];
}

void SourceGate::collectLocked(int source, Starts &starts)
{
    Lane &lane = laneLocked(source);
    while (!lane.queue.empty() && lane.inFlight < m_limit) {
        SourceBackoff::StartDecision decision;
        if (m_backoff) {
            decision = m_backoff->tryStart(source);
            if (!decision.start)
                break;
        }
        Task task = std::move(lane.queue.front());
        lane.queue.pop_front();
        ++lane.inFlight;
        const quint64 probeId = decision.probeId;
        starts.push_back([this, source, probeId, task = std::move(task)] {
            if (task)
                task();
            finished(source, probeId);
        });
    }
}

void SourceGate::startAll(Starts &starts)
{
    for (std::function<void()> &start : starts)
        m_startOnPool(std::move(start));
}

void SourceGate::finished(int source, quint64 probeId)
{
    if (m_backoff)
        m_backoff->taskEnded(source, probeId);
    Starts starts;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        Lane &lane = laneLocked(source);
        --lane.inFlight;
        collectLocked(source, starts);
    }
    startAll(starts);
}

void SourceGate::submit(int source, Task task)
{
    if (source < 0)
        return;
    Starts starts;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        laneLocked(source).queue.push_back(std::move(task));
        collectLocked(source, starts);
    }
    startAll(starts);
}

void SourceGate::pump()
{
    Starts starts;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (size_t source = 0; source < m_lanes.size(); ++source)
            if (!m_lanes[source].queue.empty())
                collectLocked(int(source), starts);
    }
    startAll(starts);
}

void SourceGate::clear()
{
    // Destroy the dropped tasks outside the lock; their captures may do work.
    std::vector<std::deque<Task>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Lane &lane : m_lanes) {
            dropped.emplace_back();
            dropped.back().swap(lane.queue);
        }
    }
}

void SourceGate::dropSource(int source)
{
    std::deque<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (source >= 0 && size_t(source) < m_lanes.size())
            dropped.swap(m_lanes[size_t(source)].queue);
    }
}

int SourceGate::queued(int source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (source < 0 || size_t(source) >= m_lanes.size())
        return 0;
    return int(m_lanes[size_t(source)].queue.size());
}

int SourceGate::inFlight(int source) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (source < 0 || size_t(source) >= m_lanes.size())
        return 0;
    return m_lanes[size_t(source)].inFlight;
}

int SourceGate::totalQueued() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int total = 0;
    for (const Lane &lane : m_lanes)
        total += int(lane.queue.size());
    return total;
}

int SourceGate::totalInFlight() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    int total = 0;
    for (const Lane &lane : m_lanes)
        total += lane.inFlight;
    return total;
}

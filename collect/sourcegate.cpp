/*
 * Shares a thread pool among sources by queueing tasks per source and handing over only as many as
 * the limit, the backoff and the admission check allow. submit(), pump() and the end of a task all
 * go through collectLocked(), which picks startable tasks under m_mutex; startAll() then passes
 * them to the pool with the lock released. Each handed-out job carries a Slot that returns its
 * place, whether the job runs or is dropped. A task that finishes thereby starts the next one of
 * its source.
 */
#include "sourcegate.h"

#include "sourcebackoff.h"

#include <algorithm>
#include <limits>
#include <memory>

// A handed-out task's place in its source's share. The job that the pool
// runs holds it; if the pool drops the job unrun, destroying it gives the
// place back.
class SourceGate::Slot
{
public:
    Slot(SourceGate *gate, int source, quint64 probeId)
        : m_gate(gate), m_alive(gate->m_alive), m_source(source), m_probeId(probeId)
    {
    }
    ~Slot()
    {
        // m_gate is null once finish() has run, so a place is returned only once. The weak pointer
        // expires with the gate's m_alive, so a job that outlives the gate does not call into it.
        if (m_gate && !m_alive.expired())
            m_gate->released(m_source, m_probeId);
    }
    Slot(const Slot &) = delete;
    Slot &operator=(const Slot &) = delete;

    // The task ran: its end starts the next task of the source.
    void finish()
    {
        SourceGate *gate = m_gate;
        // Cleared before the call, so the destructor that follows does not count the same task
        // down again.
        m_gate = nullptr;
        gate->finished(m_source, m_probeId);
    }

private:
    SourceGate *m_gate;
    std::weak_ptr<const int> m_alive;
    int m_source;
    quint64 m_probeId;
};

// Until setLimit() is called, the count of running tasks holds nothing back; only the backoff and
// the admission check do.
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
    // Twice the threads, divided by the sources and rounded up: 8 threads over 3 sources give 6
    // each, over 40 sources 1. The minimum of 1 keeps a source able to run even with 0 threads.
    return int(std::max(1LL, (share + ticked - 1) / ticked));
}

void SourceGate::setLimit(int threads, int tickedSources)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_limit = limitFor(threads, tickedSources);
    }
    // Called after the lock is released, because pump() takes the same non-recursive mutex. A
    // raised limit lets waiting tasks go at once.
    pump();
}

int SourceGate::limit() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_limit;
}

// Needs a source of 0 or more, since a negative one would wrap in the cast; submit() turns those
// away. The reference lasts only until another call grows m_lanes.
SourceGate::Lane &SourceGate::laneLocked(int source)
{
    if (size_t(source) >= m_lanes.size())
        m_lanes.resize(size_t(source) + 1);
    return m_lanes[size_t(source)];
}

void SourceGate::collectLocked(int source, Starts &starts)
{
    Lane &lane = laneLocked(source);
    // The place is counted here, not when the pool runs the job, so tasks waiting inside the pool
    // use up the limit too.
    while (!lane.queue.empty() && lane.inFlight < m_limit) {
        SourceBackoff::StartDecision decision;
        if (m_backoff) {
            // Asked with m_mutex held, so the gate's lock is taken before the backoff's;
            // SourceBackoff never calls back into the gate.
            decision = m_backoff->tryStart(source);
            if (!decision.start)
                break;
        }
        if (m_admit && !m_admit(source)) {
            // The probe did not go: the next start takes it.
            if (m_backoff && decision.probeId != 0)
                m_backoff->taskEnded(source, decision.probeId);
            break;
        }
        Task task = std::move(lane.queue.front().task);
        lane.queue.pop_front();
        ++lane.inFlight;
        // Shared because std::function needs a copyable target and Slot cannot be copied; the
        // place is returned when the last copy goes.
        auto slot = std::make_shared<Slot>(this, source, decision.probeId);
        starts.push_back([slot, task = std::move(task)] {
            if (task)
                task();
            slot->finish();
        });
    }
}

void SourceGate::startAll(Starts &starts)
{
    // Must run without m_mutex: a job that the pool runs at once or drops returns its place
    // through the gate, which locks it again.
    for (std::function<void()> &start : starts)
        m_startOnPool(std::move(start));
}

void SourceGate::finished(int source, quint64 probeId)
{
    // Before collecting, so that a probe that decided nothing is cleared and the next task can
    // take over as the probe.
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

// For a job dropped unrun: the place comes back but nothing new is started, so queued tasks wait
// for the next submit(), pump() or finished task.
void SourceGate::released(int source, quint64 probeId)
{
    if (m_backoff)
        m_backoff->taskEnded(source, probeId);
    std::lock_guard<std::mutex> lock(m_mutex);
    --laneLocked(source).inFlight;
}

void SourceGate::submit(int source, Task task, int weight)
{
    if (source < 0)
        return;
    Starts starts;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        laneLocked(source).queue.push_back({std::move(task), weight});
        collectLocked(source, starts);
    }
    startAll(starts);
}

void SourceGate::setAdmission(Admission admit)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_admit = std::move(admit);
    }
    pump();
}

void SourceGate::pump()
{
    Starts starts;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Lanes are served in index order, each up to its own limit.
        for (size_t source = 0; source < m_lanes.size(); ++source)
            if (!m_lanes[source].queue.empty())
                collectLocked(int(source), starts);
    }
    startAll(starts);
}

void SourceGate::clear()
{
    // Destroy the dropped tasks outside the lock; their captures may do work.
    std::vector<std::deque<Queued>> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (Lane &lane : m_lanes) {
            dropped.emplace_back();
            dropped.back().swap(lane.queue);
        }
    }
}

// Removes only waiting tasks; those already handed out keep their places. Returns the sum of the
// weights given to submit(), so dropped tasks of weight 1 and 3 give 4. The tasks are destroyed on
// return, after the lock is gone.
int SourceGate::dropSource(int source)
{
    std::deque<Queued> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (source >= 0 && size_t(source) < m_lanes.size())
            dropped.swap(m_lanes[size_t(source)].queue);
    }
    int weight = 0;
    for (const Queued &queued : dropped)
        weight += queued.weight;
    return weight;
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
    // One lock for the whole sum, so the total belongs to a single moment, which adding up
    // queued() calls would not ensure.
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

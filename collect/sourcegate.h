#pragma once

#include <QtGlobal>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class SourceBackoff;

// Hands fetch tasks to the pool so that a slow or resting source never holds
// more than its share of the threads. Each source has its own FIFO queue; a
// task leaves it when its source has fewer than limit() tasks in flight and,
// with a backoff given, the backoff lets the source start (a paused source's
// tasks stay queued; when the pause is over the first one goes alone as the
// probe). Queued tasks hold no pool thread, and a source that may not start
// never blocks another.
//
// Thread-safe. startOnPool is called without the gate's lock held (it may
// even run the task at once). A finished task starts the next task of its
// source; pauses end with time, so call pump() from a timer to start what
// has become startable. A job that the pool drops without running (its
// queue cleared) gives its slot back when it is destroyed, but starts
// nothing then: the pool may be busy clearing. The gate must outlive every
// task it handed out.
class SourceGate
{
public:
    using Task = std::function<void()>;
    using StartOnPool = std::function<void(std::function<void()>)>;

    explicit SourceGate(StartOnPool startOnPool, SourceBackoff *backoff = nullptr);

    // ceil(2 * threads / tickedSources), at least 1; no ticked sources counts as one.
    static int limitFor(int threads, int tickedSources);

    // Recomputes the per-source cap and starts what a higher cap allows.
    // Until called, sources are not capped.
    void setLimit(int threads, int tickedSources);
    int limit() const;

    // weight is what dropSource() counts for the task when it is dropped.
    void submit(int source, Task task, int weight = 1);

    // Asked, with the gate's lock held, before a task of source leaves its
    // queue; false keeps it queued (no proxy of the list may serve the
    // source now). It must not call the gate. Empty: every task may go.
    using Admission = std::function<bool(int source)>;
    void setAdmission(Admission admit);

    // Starts queued tasks whose source may start now.
    void pump();

    // Drops every queued task (stop or close); tasks in flight run on.
    void clear();
    // Drops the queued tasks of one source (unticked, paused or silent);
    // returns the sum of their weights.
    int dropSource(int source);

    int queued(int source) const;
    int inFlight(int source) const;
    int totalQueued() const;
    int totalInFlight() const;

private:
    struct Queued
    {
        Task task;
        int weight = 1;
    };
    struct Lane
    {
        std::deque<Queued> queue;
        int inFlight = 0;
    };
    class Slot;
    using Starts = std::vector<std::function<void()>>;

    Lane &laneLocked(int source);
    void collectLocked(int source, Starts &starts);
    void finished(int source, quint64 probeId);
    void released(int source, quint64 probeId);
    void startAll(Starts &starts);

    StartOnPool m_startOnPool;
    SourceBackoff *m_backoff;
    mutable std::mutex m_mutex;
    // Slots of jobs that outlive the gate (a pool emptied after the gate
    // went) see it expired and give nothing back.
    std::shared_ptr<const int> m_alive = std::make_shared<const int>(0);
    std::vector<Lane> m_lanes;
    int m_limit;
    Admission m_admit;
};

#pragma once

#include "engine.h"
#include "enginetable.h"
#include "keywordstore.h"
#include "exclusion.h"
#include "harvestoptions.h"
#include "historyrun.h"
#include "netoptions.h"
#include "poolwarmer.h"
#include "proxypool.h"
#include "recordsample.h"
#include "scheduler.h"
#include "sourcegate.h"
#include "sourcehealth.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVector>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class HistoryReader;
class HistoryWriter;
class QTimer;
class RunHistory;
struct FetchResult;
struct HarvestRunTasks;

// The quota per seed and the depth of a run.
struct tRunLimits
{
    int quota = 10;
    int depth = 10;
};

// Figures for a status line.
struct tRunFigures
{
    int activeThreads = 0;
    int words = 0;
    int layer = 1;
    int pendingTasks = 0;
};

// Everything a collection run needs, without widgets: the keyword store, the
// thread pool, the scheduler tick, the run's identity and cancel flag, the
// sources' health and the gate that shares the pool between them. The window
// and the command line both drive it; it reports through signals and plain
// log lines.
class HarvestEngine : public QObject
{
    Q_OBJECT

public:
    // With ownTick the engine's one-second timer calls tick() itself; the
    // window connects the timer to its own handler instead. Either way a
    // start queues the first tick at once.
    explicit HarvestEngine(bool ownTick = true, QObject *parent = nullptr);
    ~HarvestEngine() override;

    KeywordStore store;
    QThreadPool pool;
    QTimer *scheduleTimer = nullptr;
    SourceHealth health;

    // The sources in table order. Set before a run; not changed during one.
    void setSources(const QList<tEngine> &sources);
    const QList<tEngine> &sources() const { return m_sources; }
    QStringList sourceNames() const;
    // Where a run reads the sources' hosts and fixed values from (the
    // settings store). With a reader, each run builds its request URLs from
    // it and the options' market; without one it uses the sources as set.
    void setSourceSettings(EngineSettingReader reader) { m_sourceSettings = std::move(reader); }

    // Asked for every source at every tick: whether it is ticked.
    void setSourceSelection(std::function<bool(int)> selected) { m_selected = std::move(selected); }
    // Quota and depth are read when a run starts and again at every tick, so
    // a change applies from the next tick; the top-up between ticks uses what
    // was read last. With a reader (the window's fields) they are read from
    // it, otherwise they are the values set here.
    void setQuota(int quota) { m_limits.quota = quota; }
    void setDepth(int depth) { m_limits.depth = depth; }
    void setLimitsReader(std::function<tRunLimits()> reader) { m_limitsReader = std::move(reader); }
    tRunLimits runLimits() const { return m_runLimits; }
    // The seed-word rule, taken when a run starts and kept for all of it.
    void setRequireRoot(bool on) { m_requireRoot = on; }
    // Everything the options dialog sets, for the next run: modifiers,
    // exclusion words, limits and proxy.
    void setHarvestOptions(const tHarvestOptions &options);
    // Suggestions dropped by the exclusion words in this run.
    int excludedThisRun() const { return m_run->excluded->load(); }
    // Suggestions dropped in this run as longer than the length limit.
    int tooLongThisRun() const { return m_run->tooLong->load(); }
    // Sees about ten kept candidates a second, on pool threads.
    void setSampleSink(std::function<void(const QString &)> sink) { m_sampleSink = std::move(sink); }

    // The history the next runs are written to; not owned, and it must
    // outlive the engine's runs. Null (the default): no history.
    void setHistoryWriter(HistoryWriter *writer);

    // A new run: fresh store with the seeds at layer 1, fresh figures.
    void start(const QStringList &seeds);
    // Goes on with a stopped or interrupted run of the history: the store
    // is rebuilt from it (words, layers, parents, roots, seed counters, the
    // layer it was at); a word every selected source has answered is not
    // asked again, one that some have answered is asked of the others only.
    // Set the sources, limits and options the run was made with first (see
    // HistoryRun::settings). False, with *error, when the run cannot be
    // read or is not resumable; the store is empty after a failed read.
    bool resume(const HistoryReader &reader, qint64 runId, QString *error);
    // The writer's ticket of the last run started or resumed; 0 for none.
    qint64 historyTicket() const { return m_historyTicket; }
    // Stops taking words up and drops the run's tasks that have not
    // started; tasks already running go on to their end, but their requests
    // no longer count in the figures of a run started after the stop.
    void stop();
    // Ends everything at once: running transfers are aborted, queued tasks
    // dropped; waits until the pool is idle. Used when the program closes.
    void shutdown();
    // Sets the pool's maximum and, when it changed, starts its threads on
    // a thread of its own, so that the first tick after it does not make
    // them on this one. The pool keeps idle threads for good.
    void setThreadCount(int count);
    // Until the threads asked for are made (for tests).
    void waitForThreads();

    // One scheduler tick: takes words up and hands their tasks to the gate.
    TickOutcome tick();

    // Pumps paused sources, reports pauses and resumes as log lines.
    void refreshHealth();
    // The closing lines of a run: suggestions dropped as too long, then one
    // line per source that failed, was paused or was not asked words in this
    // run.
    QStringList runHealthReport();

    // The proxy list of the current run; null without one (GUI thread).
    std::shared_ptr<const ProxyPool> proxyPool() const { return m_run->pool; }
    // The lines a source's tooltip adds about proxies that failed for it.
    QStringList proxyLinesFor(int source) const;

    // Tasks of the current run queued or running.
    int pendingTasks() const;
    tRunFigures figures() const;

    // One request of one source about one keyword; runs on the pool.
    void fetchWord(int sourceIndex, const QString &keyword, std::uint64_t runId);

    // What a run's tasks share; fixed when the run starts, so that a task
    // never reads settings the next run is changing.
    struct tRunConfig
    {
        tNetOptions net;
        QString proxy;
        bool proxyFromEnvironment = false;
        // Per source, the URL template of this run; empty: the source's own.
        QStringList urls;
        // The proxy list's members with their state; null without a list.
        std::shared_ptr<ProxyPool> pool;
        QStringList poolCredentials; // per member, user:password or empty
        bool modifiersOn = false;
        QStringList modifierPatterns;
        bool requireRoot = false;
        std::shared_ptr<const ExclusionFilter> exclude;
        std::shared_ptr<std::atomic<int>> excluded = std::make_shared<std::atomic<int>>(0);
        tTextRules text;
        std::shared_ptr<std::atomic<int>> tooLong = std::make_shared<std::atomic<int>>(0);
        // Where the run is recorded; null without a history.
        std::shared_ptr<const RunHistory> history;
    };

    // When a task ends: starts the next due tasks at once so the pool stays
    // full, instead of waiting for the tick. Never raises the layer.
    void topUp();

signals:
    void started();
    void layerRaised(int layer);
    // The run is over ("采集完毕" has been logged).
    void finished();
    // A plain-text line for the user's log.
    void logLine(const QString &text);

private:
    bool selected(int index) const;
    void fetch(int sourceIndex, const QString &keyword, std::uint64_t runId, const QString &mergeAs,
               int quotaCap, const tRunConfig &config, quint64 healthRun = 0);
    void taskEnded();
    bool startable(const tEngine &source);
    bool setAside(int index) const;
    bool noProxyFor(int index) const;
    int pendingNotSetAside() const;
    void dropUnstarted();
    void readLimits();
    std::function<void(const tEngine *, const QString &)> taskStarter();
    void beginRun(std::shared_ptr<const RunHistory> history);
    std::shared_ptr<const RunHistory> recordStart(const QStringList &seeds);
    void endHistory(HistoryRunStatus status);
    void recordTotals();
    void recordFetch(const RunHistory &history, int sourceIndex, const QString &keyword,
                     std::uint64_t runId, const QString &mergeAs, const FetchResult &result);

    QList<tEngine> m_sources;
    QHash<const tEngine *, int> m_sourceIndex;
    std::function<bool(int)> m_selected;
    EngineSettingReader m_sourceSettings;
    std::function<void(const QString &)> m_sampleSink;
    std::function<tRunLimits()> m_limitsReader;
    tRunLimits m_limits;    // set by setQuota and setDepth
    tRunLimits m_runLimits; // what the run read last (GUI thread only)
    bool m_requireRoot = false;
    std::atomic<bool> m_cancel{false};
    tHarvestOptions m_options; // taken into a tRunConfig when a run starts
    std::shared_ptr<const tRunConfig> m_run = std::make_shared<const tRunConfig>();
    std::unique_ptr<SourceGate> m_gate;
    std::unique_ptr<PoolWarmer> m_warmer; // ends before the pool
    // The current run's tasks, counted until each has run or been dropped; a
    // new run gets new counters, so late tasks of an earlier one never hold
    // it up.
    std::shared_ptr<HarvestRunTasks> m_runTasks;
    quint64 m_healthRun = 0;
    QSet<int> m_pausedThisRun;
    // Per source, words not asked in this run because it was paused or
    // silent when their turn came.
    QVector<int> m_notAsked;
    SampleThinner m_sampleThinner{100};
    std::atomic<bool> m_topUpPosted{false};
    // With a proxy list, tasks wait in the gate for a member's rate slot:
    // pumped often enough that the slots are used as they come.
    QTimer *m_poolPump = nullptr;
    HistoryWriter *m_historyWriter = nullptr;
    // Per store number, the sources (bits by table index) that answered a
    // word before a resume; they are not asked it again. Read under wordLock.
    QHash<WordMap::Id, quint64> m_answeredBefore;
    // The current run's record; null once it has ended or without a history.
    std::shared_ptr<const RunHistory> m_history;
    // Requests and failures of a resumed run before the resume.
    qint64 m_historyTicket = 0;
    qint64 m_requestsBefore = 0;
    qint64 m_failuresBefore = 0;
};

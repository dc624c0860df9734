#include "harvestengine.h"

#include "expansion.h"
#include "fetchtask.h"
#include "healthreport.h"
#include "historyreader.h"
#include "historywriter.h"
#include "httprequest.h"
#include "market.h"
#include "replywatch.h"
#include "runhistory.h"
#include "runsummary.h"
#include "textutil.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <mutex>

// The tasks of one run: how many are queued or running, in all and per
// source, which are waiting for their reply, and whether the run was stopped
// (a task that a pool thread took up just as the stop cleared the queues then
// ends without its request).
struct HarvestRunTasks
{
    explicit HarvestRunTasks(int sources) : perSource(size_t(std::max(sources, 0))) {}

    std::atomic<int> total{0};
    std::vector<std::atomic<int>> perSource;
    ReplyWatch replies;
    std::atomic<bool> stopped{false};
};

namespace {

// Counts a task of a run until the task is gone: run to its end, or dropped
// from a queue without running.
class PendingToken
{
public:
    PendingToken(std::shared_ptr<HarvestRunTasks> run, int source)
        : m_run(std::move(run))
        , m_source(size_t(source) < m_run->perSource.size() ? source : -1)
    {
        ++m_run->total;
        if (m_source >= 0)
            ++m_run->perSource[size_t(m_source)];
    }
    ~PendingToken()
    {
        if (m_source >= 0)
            --m_run->perSource[size_t(m_source)];
        --m_run->total;
    }
    PendingToken(const PendingToken &) = delete;
    PendingToken &operator=(const PendingToken &) = delete;

private:
    std::shared_ptr<HarvestRunTasks> m_run;
    int m_source;
};

} // namespace

HarvestEngine::HarvestEngine(bool ownTick, QObject *parent)
    : QObject(parent)
{
    scheduleTimer = new QTimer(this);
    scheduleTimer->setInterval(1000);
    if (ownTick)
        connect(scheduleTimer, &QTimer::timeout, this, [this] { tick(); });
    m_gate = std::make_unique<SourceGate>(
        [this](std::function<void()> task) { pool.start(std::move(task)); }, &health.backoff());
    // Threads made once stay: making them again for every run would cost
    // the GUI thread the same again.
    pool.setExpiryTimeout(-1);
    m_warmer = std::make_unique<PoolWarmer>(pool);
    m_poolPump = new QTimer(this);
    m_poolPump->setInterval(20);
    connect(m_poolPump, &QTimer::timeout, this, [this] {
        if (!scheduleTimer->isActive()) {
            m_poolPump->stop();
            return;
        }
        m_gate->pump();
    });
}

HarvestEngine::~HarvestEngine()
{
    shutdown();
}

void HarvestEngine::setSources(const QList<tEngine> &sources)
{
    m_sources = sources;
    m_sourceIndex.clear();
    for (int i = 0; i < m_sources.size(); ++i)
        m_sourceIndex.insert(&m_sources.at(i), i);
    const QStringList names = sourceNames();
    std::lock_guard<std::mutex> lock(store.wordLock);
    store.sourceNames = names;
}

QStringList HarvestEngine::sourceNames() const
{
    QStringList names;
    for (const tEngine &source : m_sources)
        names.append(source.name);
    return names;
}

bool HarvestEngine::selected(int index) const
{
    return index >= 0 && index < m_sources.size() && (!m_selected || m_selected(index));
}

void HarvestEngine::setHarvestOptions(const tHarvestOptions &options)
{
    m_options = options;
}

void HarvestEngine::readLimits()
{
    m_runLimits = m_limitsReader ? m_limitsReader() : m_limits;
}

void HarvestEngine::setHistoryWriter(HistoryWriter *writer)
{
    if (m_historyWriter)
        disconnect(m_historyWriter, nullptr, this, nullptr);
    m_historyWriter = writer;
    if (!writer)
        return;
    // The writer says it once; the run goes on in memory.
    connect(writer, &HistoryWriter::failed, this, [this](const QString &reason) {
        emit logLine(QStringLiteral("历史记录停止写入（%1），采集照常进行").arg(reason));
    });
}

void HarvestEngine::start(const QStringList &seeds)
{
    // After a shutdown the pool is idle, so a new run may use the engine again.
    m_cancel = false;
    // What an earlier run left queued must not go ahead of this one.
    dropUnstarted();
    // A seed is stored and asked like a found word: never with a line break.
    QStringList cleanSeeds;
    cleanSeeds.reserve(seeds.size());
    for (const QString &seed : seeds)
        cleanSeeds.append(lineBreaksToSpaces(seed));
    {
        std::lock_guard<std::mutex> lock(store.wordLock);
        store.onStored = nullptr;
        store.reset(cleanSeeds);
        store.currentLayer = 1;
        m_answeredBefore.clear();
    }
    m_requestsBefore = 0;
    m_failuresBefore = 0;
    readLimits();
    beginRun(recordStart(cleanSeeds));
}

std::shared_ptr<const RunHistory> HarvestEngine::recordStart(const QStringList &seeds)
{
    if (!m_historyWriter || !m_historyWriter->isWriting())
        return nullptr;
    HistoryRunStart start;
    start.seeds = seeds;
    HistoryRunSettings &settings = start.settings;
    for (int i = 0; i < m_sources.size(); ++i) {
        settings.sourceOrder.append(m_sources.at(i).name);
        if (selected(i))
            settings.sources.append(m_sources.at(i).name);
    }
    settings.depth = m_runLimits.depth;
    settings.quota = m_runLimits.quota;
    settings.threads = pool.maxThreadCount();
    settings.mustContainSeed = m_requireRoot;
    settings.modifiersOn = m_options.modifiersOn;
    settings.modifiers = m_options.modifierPatterns;
    settings.excludedWords = m_options.excludedWords;
    auto history =
        std::make_shared<const RunHistory>(m_historyWriter, m_historyWriter->startRun(start));
    QVector<HistoryWord> seedWords;
    {
        std::lock_guard<std::mutex> lock(store.wordLock);
        for (auto it = store.words.cbegin(); it != store.words.cend(); ++it) {
            HistoryWord word;
            word.id = history->historyId(it.id());
            word.layer = it.layer();
            word.text = it.key();
            seedWords.append(word);
        }
    }
    m_historyWriter->addWords(history->ticket(), seedWords);
    return history;
}

bool HarvestEngine::resume(const HistoryReader &reader, qint64 runId, QString *error)
{
    HistoryRun run;
    if (!reader.loadRun(runId, &run)) {
        *error = QStringLiteral("run %1 cannot be read: %2")
                     .arg(runId)
                     .arg(reader.lastError().isEmpty() ? QStringLiteral("no such run")
                                                       : reader.lastError());
        return false;
    }
    if (run.summary.status != HistoryRunStatus::Stopped
        && run.summary.status != HistoryRunStatus::Interrupted) {
        *error = QStringLiteral("run %1 is %2, not stopped or interrupted")
                     .arg(runId)
                     .arg(historyStatusText(run.summary.status));
        return false;
    }
    // Answered masks count by the run's own source table; today's may differ.
    QVector<int> nowIndex(run.settings.sourceOrder.size(), -1);
    for (int i = 0; i < nowIndex.size(); ++i) {
        for (int j = 0; j < m_sources.size() && j < kMaxHistorySources; ++j)
            if (m_sources.at(j).name == run.settings.sourceOrder.at(i))
                nowIndex[i] = j;
    }
    quint64 selectedMask = 0;
    for (int j = 0; j < m_sources.size() && j < kMaxHistorySources; ++j)
        if (selected(j))
            selectedMask |= quint64(1) << j;

    m_cancel = false;
    dropUnstarted();
    std::vector<std::uint32_t> restored;
    {
        std::lock_guard<std::mutex> lock(store.wordLock);
        store.onStored = nullptr;
        store.reset(run.seeds);
        m_answeredBefore.clear();
        HistoryWordCursor cursor = reader.words(runId);
        QVector<HistoryStoredWord> chunk;
        while (cursor.next(&chunk)) {
            for (const HistoryStoredWord &stored : chunk) {
                quint64 answered = 0;
                for (int i = 0; i < nowIndex.size(); ++i)
                    if (nowIndex[i] >= 0 && (stored.answered >> i) & 1)
                        answered |= quint64(1) << nowIndex[i];
                const bool done = selectedMask != 0 && (answered & selectedMask) == selectedMask;
                WordMap::Id id = store.words.findId(stored.text);
                if (id == WordMap::kNoText) {
                    tWord record;
                    record.layer = stored.layer;
                    record.parent = stored.parentText;
                    record.root = stored.rootText;
                    record.collected = done;
                    store.insertFound(stored.text, record);
                    id = store.words.findId(stored.text);
                } else if (done) {
                    store.takeUp(id);
                }
                if (id == WordMap::kNoText)
                    continue;
                if (restored.size() <= id)
                    restored.resize(std::size_t(id) + 1, HistoryWord::kNone);
                restored[id] = stored.id;
                if (answered != 0 && !done)
                    m_answeredBefore.insert(id, answered);
            }
        }
        if (!cursor.error().isEmpty()) {
            store.reset(QStringList());
            m_answeredBefore.clear();
            *error = QStringLiteral("the words of run %1 cannot be read: %2")
                         .arg(runId)
                         .arg(cursor.error());
            return false;
        }
        store.currentLayer = qMax(1, run.summary.currentLayer);
    }
    m_requestsBefore = run.summary.requests;
    m_failuresBefore = run.summary.failures;
    readLimits();
    std::shared_ptr<const RunHistory> history;
    if (m_historyWriter && m_historyWriter->isWriting())
        history = std::make_shared<const RunHistory>(
            m_historyWriter, m_historyWriter->resumeRun(runId), std::move(restored),
            reader.nextWordId(runId));
    beginRun(history);
    return true;
}

void HarvestEngine::beginRun(std::shared_ptr<const RunHistory> history)
{
    // The first tick must find every thread free for the run's tasks.
    m_warmer->interrupt();
    m_history = history;
    m_historyTicket = history ? history->ticket() : 0;
    if (history) {
        std::lock_guard<std::mutex> lock(store.wordLock);
        const RunHistory *record = history.get();
        store.onStored = [this, record](WordMap::Id id, const tWord &word) {
            record->stored(store.words, id, word);
        };
    }
    m_runTasks = std::make_shared<HarvestRunTasks>(m_sources.size());
    m_notAsked = QVector<int>(m_sources.size(), 0);
    auto config = std::make_shared<tRunConfig>();
    config->history = std::move(history);
    config->requireRoot = m_requireRoot;
    config->net = m_options.net;
    config->proxy = proxyForCurl(m_options, &config->proxyFromEnvironment);
    if (m_sourceSettings) {
        tMarket market;
        parseMarket(m_options.market, &market);
        QHash<QString, QString> urls;
        for (const auto &source : sourceUrls(withMarket(m_sourceSettings, market)))
            urls.insert(source.first, source.second);
        // A const walk: the list is shared with the caller's copy, and a
        // detach would move the sources m_sourceIndex points at.
        for (const tEngine &source : qAsConst(m_sources))
            config->urls.append(urls.value(source.name));
    }
    config->modifiersOn = m_options.modifiersOn;
    config->modifierPatterns = m_options.modifierPatterns;
    config->text = textRulesOf(m_options);
    if (!m_options.excludedWords.isEmpty())
        config->exclude = std::make_shared<const ExclusionFilter>(m_options.excludedWords,
                                                                  config->text.keepLatinSpaces);
    if (m_options.proxyPoolOn) {
        const tProxyList list = parseProxyList(m_options.proxyList);
        if (!list.members.isEmpty()) {
            config->pool = std::make_shared<ProxyPool>(
                list.members, ProxyPool::Settings{m_options.proxySticky, m_options.proxyRate});
            for (const tProxyMember &member : list.members)
                config->poolCredentials.append(proxyCredentials(
                    member, [](const char *name) { return qgetenv(name); }));
        }
    }
    m_run = config;
    // A task leaves the gate only with a member reserved for it.
    const std::shared_ptr<ProxyPool> proxies = config->pool;
    m_gate->setAdmission(proxies ? SourceGate::Admission([proxies](int source) {
        return proxies->reserve(source) >= 0;
    })
                                 : SourceGate::Admission());
    // Process-wide: the transfer loop keeps (or stops keeping) connections.
    HttpRequest::setConnectionReuse(m_options.reuseConnections);
    HttpRequest::setHostConnections(m_options.hostConnections);
    m_healthRun = health.beginRun();
    m_pausedThisRun.clear();
    scheduleTimer->start();
    if (proxies)
        m_poolPump->start();
    else
        m_poolPump->stop();
    emit started();
    // The first tick comes now rather than a second later, so the first
    // requests go out as the run starts; queued, so that whoever called
    // start() has returned before a run that has nothing to do ends.
    QMetaObject::invokeMethod(
        this,
        [this, tasks = m_runTasks] {
            if (tasks == m_runTasks && scheduleTimer->isActive() && !m_cancel)
                tick();
        },
        Qt::QueuedConnection);
}

void HarvestEngine::recordTotals()
{
    if (!m_history)
        return;
    const RunTotals totals = runTotals(health, m_sources.size());
    m_history->writer()->setTotals(m_history->ticket(), m_requestsBefore + totals.requests,
                               m_failuresBefore + totals.failures);
}

void HarvestEngine::endHistory(HistoryRunStatus status)
{
    if (!m_history)
        return;
    recordTotals();
    m_history->writer()->endRun(m_history->ticket(), status);
    m_history.reset();
}

void HarvestEngine::stop()
{
    scheduleTimer->stop();
    dropUnstarted();
    // A stopped run can be resumed; its words so far are in the history.
    endHistory(HistoryRunStatus::Stopped);
}

void HarvestEngine::dropUnstarted()
{
    if (m_runTasks)
        m_runTasks->stopped = true;
    // The gate's queues, then what it handed to the pool and no thread has
    // taken up yet; those give their place in the gate back as they go.
    m_gate->clear();
    pool.clear();
}

void HarvestEngine::shutdown()
{
    // Closing must not wait for queued work or for time-outs: drop what has
    // not started and end the transfers that have.
    m_cancel = true;
    HttpRequest::wakeCancelled();
    scheduleTimer->stop();
    dropUnstarted();
    pool.waitForDone();
    endHistory(HistoryRunStatus::Stopped);
}

void HarvestEngine::setThreadCount(int count)
{
    if (pool.maxThreadCount() == count)
        return;
    pool.setMaxThreadCount(count);
    m_warmer->warm(count);
}

void HarvestEngine::waitForThreads()
{
    m_warmer->waitIdle();
}

// Timed out or unreachable, no reply since: the run neither waits for its
// tasks nor queues more of them.
bool HarvestEngine::setAside(int index) const
{
    return health.backoff().isSilent(index);
}

// With a proxy list: every member is cooling down for this source.
bool HarvestEngine::noProxyFor(int index) const
{
    return m_run->pool && !m_run->pool->usableFor(index);
}

QStringList HarvestEngine::proxyLinesFor(int source) const
{
    return m_run->pool ? proxySourceLines(*m_run->pool, source) : QStringList();
}

bool HarvestEngine::startable(const tEngine &source)
{
    const int index = m_sourceIndex.value(&source, -1);
    if (!selected(index))
        return false;
    // A silent source gets one task at a time, the probe that may find it
    // answering again; its other words are asked of the other sources only.
    const bool resting = health.backoff().isPaused(index) || noProxyFor(index)
                         || (setAside(index)
                             && m_gate->inFlight(index) + m_gate->queued(index) > 0);
    if (resting && index < m_notAsked.size())
        ++m_notAsked[index];
    return !resting;
}

int HarvestEngine::pendingTasks() const
{
    return m_runTasks ? m_runTasks->total.load() : 0;
}

int HarvestEngine::pendingNotSetAside() const
{
    if (!m_runTasks)
        return 0;
    int pending = m_runTasks->total.load();
    for (int i = 0; i < int(m_runTasks->perSource.size()); ++i)
        pending -= setAside(i) ? m_runTasks->perSource[size_t(i)].load()
                               : m_runTasks->replies.overdue(i);
    return qMax(0, pending);
}

std::function<void(const tEngine *, const QString &)> HarvestEngine::taskStarter()
{
    // Only this thread starts runs, so the identity needs no lock here.
    const std::uint64_t runId = store.runId();
    const std::shared_ptr<HarvestRunTasks> tasks = m_runTasks;
    const int quota = m_runLimits.quota;
    const std::shared_ptr<const tRunConfig> config = m_run;
    const quint64 healthRun = m_healthRun;
    return [this, runId, tasks, quota, config, healthRun](const tEngine *source,
                                                           const QString &word) {
        const int index = m_sourceIndex.value(source, -1);
        if (index < 0)
            return;
        // A resumed run does not ask a source again what it answered.
        if (!m_answeredBefore.isEmpty() && index < kMaxHistorySources
            && (m_answeredBefore.value(store.words.findId(word)) >> index) & 1)
            return;
        auto token = std::make_shared<PendingToken>(tasks, index);
        m_gate->submit(index, [this, index, word, runId, tasks, token, config, healthRun] {
            if (tasks->stopped)
                return;
            const ReplyWatch::Scope waiting(tasks->replies, index);
            fetch(index, word, runId, QString(), -1, *config, healthRun);
            taskEnded();
        });
        // A seed is also asked with each modifier, beside itself; called
        // under wordLock, so the record can be read here.
        if (!config->modifiersOn)
            return;
        const WordMap::Id id = store.words.findId(word);
        if (id == WordMap::kNoText || !isChainTop(store.words.layerOf(id)))
            return;
        // Expanded queries are not words of their own: weight 0.
        for (const QString &query : expandQueries(word, config->modifierPatterns)) {
            auto queryToken = std::make_shared<PendingToken>(tasks, index);
            m_gate->submit(
                index,
                [this, index, word, query, runId, quota, tasks, queryToken, config, healthRun] {
                    if (tasks->stopped)
                        return;
                    const ReplyWatch::Scope waiting(tasks->replies, index);
                    fetch(index, query, runId, word, quota, *config, healthRun);
                    taskEnded();
                },
                0);
        }
    };
}

void HarvestEngine::taskEnded()
{
    // One queued call at a time is enough: it fills every free slot.
    if (!m_topUpPosted.exchange(true))
        QMetaObject::invokeMethod(this, [this] { topUp(); }, Qt::QueuedConnection);
}

void HarvestEngine::topUp()
{
    m_topUpPosted = false;
    if (!scheduleTimer->isActive() || m_cancel)
        return;
    // Keep about twice the threads handed to the pool: enough that a thread
    // never idles between tasks, few enough that the quota still bites.
    // Tasks waiting in the gate behind a slow source's share hold no thread.
    const int target = 2 * pool.maxThreadCount();
    const int handedOut = m_gate->totalInFlight();
    topUpTasks(store, m_sources, m_runLimits.quota, target - handedOut,
               [this](const tEngine &source) { return startable(source); }, taskStarter());
}

TickOutcome HarvestEngine::tick()
{
    readLimits();
    // A request unanswered for the hold time makes its source silent, as a
    // time-out would, but without waiting for the stall time-out: until then
    // nothing shows that a source which accepts and never answers is dead.
    // With a proxy list the member is blamed when the request fails, and
    // the other members go on serving the source.
    if (m_runTasks)
        for (int source : m_runTasks->replies.takeOverdueSources())
            if (!m_run->pool)
                health.backoff().markSilent(source);
    // Unticked, paused and silent sources give up their queued tasks: their
    // words are still asked of the other sources, and the run need not wait.
    // What a paused or silent source was not asked is counted for the
    // closing lines.
    int ticked = 0;
    for (int i = 0; i < m_sources.size(); ++i) {
        const bool on = selected(i);
        ticked += on ? 1 : 0;
        if (!on) {
            m_gate->dropSource(i);
        } else if (health.backoff().isPaused(i) || setAside(i) || noProxyFor(i)) {
            const int dropped = m_gate->dropSource(i);
            if (i < m_notAsked.size())
                m_notAsked[i] += dropped;
        }
    }
    m_gate->setLimit(pool.maxThreadCount(), ticked);

    // Tasks of a silent source still out, and requests unanswered for the
    // hold time, hold neither the layer nor the end; whatever they bring is
    // merged as usual.
    const TickOutcome outcome = scheduleTick(
        store, m_sources, m_runLimits.quota, m_runLimits.depth, pool.maxThreadCount(),
        pool.activeThreadCount(), pendingNotSetAside(),
        [this](const tEngine &source) { return startable(source); }, taskStarter());
    recordTotals();
    if (outcome == TickOutcome::NextLayer) {
        if (m_history)
            m_history->writer()->setLayer(m_history->ticket(), store.currentLayer);
        emit layerRaised(store.currentLayer);
    }
    if (outcome == TickOutcome::Finished) {
        emit logLine(QStringLiteral("采集完毕"));
        scheduleTimer->stop();
        endHistory(HistoryRunStatus::Finished);
        if (m_run->exclude)
            emit logLine(QStringLiteral("排除词过滤掉 %1 个建议").arg(excludedThisRun()));
        for (const QString &line : runHealthReport())
            emit logLine(line);
        emit finished();
    }
    return outcome;
}

void HarvestEngine::fetchWord(int sourceIndex, const QString &keyword, std::uint64_t runId)
{
    fetch(sourceIndex, keyword, runId, QString(), -1, *m_run);
}

void HarvestEngine::fetch(int sourceIndex, const QString &keyword, std::uint64_t runId,
                          const QString &mergeAs, int quotaCap, const tRunConfig &config,
                          quint64 healthRun)
{
    if (sourceIndex < 0 || sourceIndex >= m_sources.size())
        return;
    FetchContext context;
    if (m_sampleSink)
        context.showSample = [this](const QString &candidate) {
            if (m_sampleThinner.offer())
                m_sampleSink(candidate);
        };
    const bool requireRoot = config.requireRoot;
    context.requireRoot = [requireRoot] { return requireRoot; };
    context.cancel = &m_cancel;
    context.runId = runId;
    context.sourceIndex = sourceIndex;
    context.net = config.net;
    context.proxy = config.proxy;
    context.proxyFromEnvironment = config.proxyFromEnvironment;
    int member = -1;
    qint64 ticket = 0;
    if (config.pool) {
        member = config.pool->take(sourceIndex, &ticket);
        if (member < 0)
            return; // every member is cooling down for the source
        const tProxyMember &proxy = config.pool->member(member);
        context.proxy = proxy.direct ? QLatin1String("") : proxy.url;
        context.proxyFromEnvironment = false;
        context.proxyUserPwd = config.poolCredentials.value(member);
    }
    if (sourceIndex < config.urls.size())
        context.urlTemplate = config.urls.at(sourceIndex);
    context.mergeAs = mergeAs;
    context.quotaCap = quotaCap;
    context.exclude = config.exclude.get();
    context.excluded = config.excluded.get();
    context.text = config.text;
    const FetchResult result = fetchSuggestions(m_sources.at(sourceIndex), keyword, store, context);
    if (config.pool)
        config.pool->release(member, ticket);
    if (config.history)
        recordFetch(*config.history, sourceIndex, keyword, runId, mergeAs, result);
    if (result.skipped)
        return;
    if (result.tooLong > 0)
        *config.tooLong += result.tooLong;
    const FetchOutcome outcome = outcomeOf(result);
    const qint64 retryAfterMs = retryAfterMsOf(result, QDateTime::currentMSecsSinceEpoch());
    bool toBackoff = true;
    if (config.pool) {
        config.pool->record(member, sourceIndex, outcome, retryAfterMs);
        // The member is blamed, not the source: the others keep serving it.
        const ProxyVerdict verdict = proxyVerdictOf(outcome);
        toBackoff = verdict != ProxyVerdict::MemberFailure
                    && verdict != ProxyVerdict::SourceRefusal;
    }
    health.record(sourceIndex, outcome, result.elapsedMs, result.added, retryAfterMs, healthRun,
                  toBackoff);
}

void HarvestEngine::recordFetch(const RunHistory &history, int sourceIndex,
                                const QString &keyword, std::uint64_t runId,
                                const QString &mergeAs, const FetchResult &result)
{
    // The new words first: an answered word's children are never missing.
    history.handOver();
    // An expanded query is not a word; a seed counts as answered by its own
    // request only.
    if (!mergeAs.isEmpty() || result.skipped || result.cancelled || !result.failure.isEmpty())
        return;
    std::uint32_t id = HistoryWord::kNone;
    {
        std::lock_guard<std::mutex> lock(store.wordLock);
        if (runId == store.runId())
            id = history.historyIdOf(store, keyword);
    }
    if (id != HistoryWord::kNone)
        history.writer()->markAnswered(history.ticket(), id, sourceIndex);
}

void HarvestEngine::refreshHealth()
{
    m_gate->pump();
    for (const BackoffEvent &event : health.takeEvents()) {
        if (event.source < 0 || event.source >= m_sources.size())
            continue;
        if (event.kind == BackoffEvent::Paused)
            m_pausedThisRun.insert(event.source);
        const QString line = backoffEventLine(event, m_sources.at(event.source).name);
        if (!line.isEmpty())
            emit logLine(line);
    }
}

QStringList HarvestEngine::runHealthReport()
{
    refreshHealth();
    QStringList lines;
    const QString tooLong = tooLongLine(tooLongThisRun(), m_run->text.maxLength);
    if (!tooLong.isEmpty())
        lines.append(tooLong);
    lines += runHealthLines(health, sourceNames(), m_pausedThisRun, m_notAsked);
    if (m_run->pool)
        lines += proxyHealthLines(*m_run->pool);
    return lines;
}

tRunFigures HarvestEngine::figures() const
{
    tRunFigures figures;
    figures.activeThreads = pool.activeThreadCount();
    {
        std::lock_guard<std::mutex> lock(store.wordLock);
        figures.words = store.size();
    }
    figures.layer = store.currentLayer;
    figures.pendingTasks = pendingTasks();
    return figures;
}

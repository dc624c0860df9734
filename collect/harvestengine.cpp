#include "harvestengine.h"

#include "expansion.h"
#include "fetchtask.h"
#include "healthreport.h"
#include "httprequest.h"
#include "textutil.h"

#include <QDateTime>
#include <QTimer>

#include <mutex>

namespace {

// Counts a task of a run until the task is gone: run to its end, or dropped
// from a queue without running.
struct PendingToken
{
    std::shared_ptr<std::atomic<int>> counter;
    explicit PendingToken(std::shared_ptr<std::atomic<int>> c) : counter(std::move(c))
    {
        ++*counter;
    }
    ~PendingToken() { --*counter; }
    PendingToken(const PendingToken &) = delete;
    PendingToken &operator=(const PendingToken &) = delete;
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

void HarvestEngine::start(const QStringList &seeds)
{
    // After a shutdown the pool is idle, so a new run may use the engine again.
    m_cancel = false;
    {
        std::lock_guard<std::mutex> lock(store.wordLock);
        // A seed is stored and asked like a found word: never with a line break.
        QStringList cleanSeeds;
        cleanSeeds.reserve(seeds.size());
        for (const QString &seed : seeds)
            cleanSeeds.append(lineBreaksToSpaces(seed));
        store.reset(cleanSeeds);
        store.currentLayer = 1;
    }
    m_runPending = std::make_shared<std::atomic<int>>(0);
    auto config = std::make_shared<tRunConfig>();
    config->net = m_options.net;
    config->proxy = proxyForCurl(m_options, &config->proxyFromEnvironment);
    config->modifiersOn = m_options.modifiersOn;
    config->modifierPatterns = m_options.modifierPatterns;
    config->text = textRulesOf(m_options);
    if (!m_options.excludedWords.isEmpty())
        config->exclude = std::make_shared<const ExclusionFilter>(m_options.excludedWords,
                                                                  config->text.keepLatinSpaces);
    m_run = config;
    // Process-wide: each pool thread keeps (or stops keeping) its connections.
    HttpRequest::setConnectionReuse(m_options.reuseConnections);
    health.beginRun();
    m_pausedThisRun.clear();
    scheduleTimer->start();
    emit started();
}

void HarvestEngine::stop()
{
    scheduleTimer->stop();
}

void HarvestEngine::shutdown()
{
    // Closing must not wait for queued work or for time-outs: drop what has
    // not started and end the transfers that have.
    m_cancel = true;
    scheduleTimer->stop();
    m_gate->clear();
    pool.clear();
    pool.waitForDone();
}

bool HarvestEngine::startable(const tEngine &source) const
{
    const int index = m_sourceIndex.value(&source, -1);
    return selected(index) && !health.backoff().isPaused(index);
}

std::function<void(const tEngine *, const QString &)> HarvestEngine::taskStarter()
{
    // Only this thread starts runs, so the identity needs no lock here.
    const std::uint64_t runId = store.runId();
    const std::shared_ptr<std::atomic<int>> pending = m_runPending;
    const int quota = m_quota;
    const std::shared_ptr<const tRunConfig> config = m_run;
    return [this, runId, pending, quota, config](const tEngine *source, const QString &word) {
        const int index = m_sourceIndex.value(source, -1);
        auto token = std::make_shared<PendingToken>(pending);
        m_gate->submit(index, [this, index, word, runId, token, config] {
            fetch(index, word, runId, QString(), -1, *config);
            taskEnded();
        });
        // A seed is also asked with each modifier, beside itself; called
        // under wordLock, so the record can be read here.
        if (!config->modifiersOn)
            return;
        const WordMap::Id id = store.words.findId(word);
        if (id == WordMap::kNoText || !isChainTop(store.words.layerOf(id)))
            return;
        for (const QString &query : expandQueries(word, config->modifierPatterns)) {
            auto queryToken = std::make_shared<PendingToken>(pending);
            m_gate->submit(index, [this, index, word, query, runId, quota, queryToken, config] {
                fetch(index, query, runId, word, quota, *config);
                taskEnded();
            });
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
    topUpTasks(store, m_sources, m_quota, target - handedOut,
               [this](const tEngine &source) { return startable(source); }, taskStarter());
}

TickOutcome HarvestEngine::tick()
{

    // Unticked and paused sources give up their queued tasks: their words
    // are still asked of the other sources, and the run need not wait.
    int ticked = 0;
    for (int i = 0; i < m_sources.size(); ++i) {
        const bool on = selected(i);
        ticked += on ? 1 : 0;
        if (!on || health.backoff().isPaused(i))
            m_gate->dropSource(i);
    }
    m_gate->setLimit(pool.maxThreadCount(), ticked);

    const TickOutcome outcome = scheduleTick(
        store, m_sources, m_quota, m_depth, pool.maxThreadCount(), pool.activeThreadCount(),
        pendingTasks(), [this](const tEngine &source) { return startable(source); },
        taskStarter());
    if (outcome == TickOutcome::NextLayer)
        emit layerRaised(store.currentLayer);
    if (outcome == TickOutcome::Finished) {
        emit logLine(QStringLiteral("采集完毕"));
        scheduleTimer->stop();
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
                          const QString &mergeAs, int quotaCap, const tRunConfig &config)
{
    if (sourceIndex < 0 || sourceIndex >= m_sources.size())
        return;
    FetchContext context;
    if (m_sampleSink)
        context.showSample = [this](const QString &candidate) {
            if (m_sampleThinner.offer())
                m_sampleSink(candidate);
        };
    context.requireRoot = [this] { return m_requireRoot.load(); };
    context.cancel = &m_cancel;
    context.runId = runId;
    context.net = config.net;
    context.proxy = config.proxy;
    context.proxyFromEnvironment = config.proxyFromEnvironment;
    context.mergeAs = mergeAs;
    context.quotaCap = quotaCap;
    context.exclude = config.exclude.get();
    context.excluded = config.excluded.get();
    context.text = config.text;
    const FetchResult result = fetchSuggestions(m_sources.at(sourceIndex), keyword, store, context);
    if (result.skipped)
        return;
    if (result.tooLong > 0)
        *config.tooLong += result.tooLong;
    health.record(sourceIndex, outcomeOf(result), result.elapsedMs, result.added,
                  retryAfterMsOf(result, QDateTime::currentMSecsSinceEpoch()));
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
    return lines + runHealthLines(health, sourceNames(), m_pausedThisRun);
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

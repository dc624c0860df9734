#include "harvestbench.h"

#include "benchoptions.h"
#include "enginetable.h"
#include "fetchtask.h"
#include "suggestserver.h"
#include "keywordstore.h"
#include "measure.h"

#include <QElapsedTimer>
#include <QRunnable>
#include <QThreadPool>

#include <atomic>
#include <mutex>

void runHarvestBench(const BenchOptions &options, SuggestServer &server)
{
    printHeading(QStringLiteral("Harvest (%1 requests, %2 threads, %3 ms latency)")
                     .arg(options.requests).arg(options.threads).arg(options.latencyMs));
    if (!server.control(QStringLiteral("latency_ms=%1").arg(options.latencyMs))) {
        printFigure(QStringLiteral("harvest"), QStringLiteral("FAILED: the fixture server did not answer"));
        return;
    }

    const QString host = server.baseUrl();
    const QList<tEngine> engines = makeEngines([&host](const QString &key) {
        return key.endsWith(QLatin1String(".host")) ? host : QString();
    });

    // One distinct keyword per request, each a seed, the sources in turn.
    QStringList keywords;
    for (int i = 0; i < options.requests; ++i)
        keywords << QStringLiteral("词%1").arg(i);
    KeywordStore store;
    {
        std::lock_guard<std::mutex> guard(store.wordLock);
        store.reset(keywords);
    }
    const std::uint64_t runId = store.runId();

    std::atomic<int> emptyReplies{0};
    QThreadPool pool;
    pool.setMaxThreadCount(options.threads);
    const std::int64_t cpuStart = processCpuNanos();
    QElapsedTimer wall;
    wall.start();
    for (int i = 0; i < options.requests; ++i) {
        const tEngine engine = engines.at(i % engines.size());
        const QString keyword = keywords.at(i);
        pool.start(QRunnable::create([engine, keyword, runId, &store, &emptyReplies] {
            int seen = 0;
            FetchContext ctx;
            ctx.runId = runId;
            ctx.showSample = [&seen](const QString &) { ++seen; };
            fetchSuggestions(engine, keyword, store, ctx);
            if (seen == 0)
                ++emptyReplies;
        }));
    }
    pool.waitForDone();
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double cpuMicros = (processCpuNanos() - cpuStart) / 1000.0;

    int merged = 0;
    {
        std::lock_guard<std::mutex> guard(store.wordLock);
        merged = store.size() - keywords.size();
    }
    const double rate = options.requests / seconds;
    printFigure(QStringLiteral("wall time"), QString::number(seconds, 'f', 2) + QStringLiteral(" s"));
    printFigure(QStringLiteral("requests per second"), QString::number(rate, 'f', 1));
    if (options.latencyMs > 0) {
        const double ideal = options.threads * 1000.0 / options.latencyMs;
        printFigure(QStringLiteral("ideal (threads / latency)"), QString::number(ideal, 'f', 1));
        printFigure(QStringLiteral("achieved share of ideal"),
                    QString::number(100.0 * rate / ideal, 'f', 1) + QStringLiteral(" %"));
    }
    printFigure(QStringLiteral("client CPU per request"),
                QString::number(cpuMicros / options.requests, 'f', 0) + QStringLiteral(" us"));
    printFigure(QStringLiteral("replies without suggestions"), QString::number(emptyReplies.load()));
    printFigure(QStringLiteral("words merged"), QString::number(merged));
}

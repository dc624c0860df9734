/*
 * Drives a HarvestEngine from the calling thread's event loop and reads its figures.
 * prepareEngine() sets it up, then either measureWindow() takes the difference between two samples
 * of a running harvest, or runToEnd() waits for it to finish. Only measureWindow() shuts the
 * engine down; runToEnd() leaves it as it is, also after a time-out.
 */
#include "enginerun.h"

#include "harvestengine.h"
#include "measure.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <cmath>

RunTotals RunTotals::operator-(const RunTotals &earlier) const
{
    RunTotals d;
    d.requests = requests - earlier.requests;
    d.ok = ok - earlier.ok;
    d.failures = failures - earlier.failures;
    d.newWords = newWords - earlier.newWords;
    return d;
}

RunTotals runTotals(const HarvestEngine &engine)
{
    RunTotals totals;
    for (int i = 0; i < engine.sources().size(); ++i) {
        const SourceFigures run = engine.health.snapshot(i).run;
        totals.requests += run.requests;
        totals.ok += run.withSuggestions;
        totals.failures += run.failures;
        totals.newWords += run.newWords;
    }
    return totals;
}

void prepareEngine(HarvestEngine &engine, const QList<tEngine> &sources, int threads, int quota,
                   int depth, const tHarvestOptions &options)
{
    engine.setSources(sources);
    engine.setSourceSelection([](int) { return true; });
    engine.pool.setMaxThreadCount(threads);
    engine.setQuota(quota);
    engine.setDepth(depth);
    engine.setHarvestOptions(options);
}

WindowResult measureWindow(HarvestEngine &engine, const QStringList &seeds, double start, double end,
                           const std::function<double()> &serverCpuSeconds)
{
    struct Sample
    {
        qint64 atNs = 0;
        RunTotals totals;
        std::int64_t cpuNs = 0;
        double serverCpu = -1;
    };
    QElapsedTimer clock;
    const auto sample = [&] {
        Sample s;
        s.atNs = clock.nsecsElapsed();
        s.totals = runTotals(engine);
        s.cpuNs = processCpuNanos();
        s.serverCpu = serverCpuSeconds ? serverCpuSeconds() : -1;
        return s;
    };

    WindowResult result;
    Sample first;
    Sample last;
    QEventLoop loop;
    // A run that ends early only sets the flag; the loop goes on to the end sample, so the window
    // keeps its full length.
    const QMetaObject::Connection ended = QObject::connect(&engine, &HarvestEngine::finished, &loop,
                                                           [&result] { result.endedEarly = true; });
    // Timers may fire late, so each sample carries its own clock reading and the rates divide by
    // the real span, say 10.02 s rather than 10.
    QTimer::singleShot(int(start * 1000), Qt::PreciseTimer, &loop, [&] { first = sample(); });
    QTimer::singleShot(int(end * 1000), Qt::PreciseTimer, &loop, [&] {
        last = sample();
        loop.quit();
    });
    QTimer step;
    step.setTimerType(Qt::PreciseTimer);
    step.setInterval(kTimelineStepMs);
    QObject::connect(&step, &QTimer::timeout, &loop, [&] {
        result.timeline.append({clock.nsecsElapsed() / 1e9, runTotals(engine).requests});
    });
    clock.start();
    step.start();
    engine.start(seeds);
    loop.exec();
    step.stop();
    // Disconnected before the shutdown, so that a finished signal from it can't set endedEarly.
    // The last sample is already taken, which keeps the shutdown's cost out of the figures.
    QObject::disconnect(ended);
    engine.shutdown();

    result.seconds = (last.atNs - first.atNs) / 1e9;
    result.done = last.totals - first.totals;
    result.cpuSeconds = (last.cpuNs - first.cpuNs) / 1e9;
    if (first.serverCpu >= 0 && last.serverCpu >= 0)
        result.serverCpuSeconds = last.serverCpu - first.serverCpu;
    return result;
}

double WindowResult::secondsToReach(double rate) const
{
    // Against the sample about a second earlier.
    const int back = 1000 / kTimelineStepMs;
    // At 250 ms a step, back is 4, so the earliest answer is the fifth sample, about 1.25 s in.
    // With 30 requests at 0.25 s and 130 at 1.25 s, the span of 1 s gives 100 per second.
    for (int i = back; i < timeline.size(); ++i) {
        const double span = timeline[i].first - timeline[i - back].first;
        if (span > 0 && (timeline[i].second - timeline[i - back].second) / span >= rate)
            return timeline[i].first;
    }
    return -1;
}

bool runToEnd(HarvestEngine &engine, const QStringList &seeds, double timeoutSeconds)
{
    QEventLoop loop;
    bool finished = false;
    const QMetaObject::Connection ended = QObject::connect(&engine, &HarvestEngine::finished, &loop, [&] {
        finished = true;
        loop.quit();
    });
    QTimer::singleShot(int(timeoutSeconds * 1000), &loop, &QEventLoop::quit);
    engine.start(seeds);
    loop.exec();
    QObject::disconnect(ended);
    return finished;
}

int seedsToLast(double requestsPerSecond, double seconds, int sources)
{
    // Counts one request per seed and source, then doubles it for room: 100 requests per second
    // for 12 s over 27 sources is 2400 / 27, rounded up to 89 seeds. The result is at least 10,
    // and zero sources count as one.
    return qMax(10, int(std::ceil(2.0 * requestsPerSecond * seconds / qMax(1, sources))));
}

void runEventLoopFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

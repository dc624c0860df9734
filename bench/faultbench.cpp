/*
 * Measures how much of the harvest rate is left when one source of the local fixture stops
 * answering. For each thread count a healthy run and a run with the fault use fresh engines and
 * the same window, and the ratio of their rates is judged against a target. A second comparison
 * starts from three seeds and goes deeper layer by layer. The fixture is shared by all runs and
 * keeps its mode between them, so each run must be preceded by the control call that sets its
 * mode.
 */
#include "faultbench.h"

#include "benchcontext.h"
#include "benchfixture.h"
#include "enginerun.h"
#include "harvestengine.h"
#include "measure.h"
#include "wordgenerator.h"

#include <QUrlQuery>

namespace {

constexpr int kQuota = 1000000;
constexpr int kLayeredDepth = 10;
// Lowest ratio that passes, for the rate in the window and for the answered requests of the
// layered run.
constexpr double kRatioTarget = 0.8;

struct FaultRun
{
    WindowResult window;
    SourceSnapshot hung; // the silent source's figures for the whole run
};

// What a run of three seeds did from its start, layer by layer.
struct LayeredRun
{
    WindowResult window;
    int layer = 1;
};

// Builds a fresh engine for one layered run; the caller must have set the fixture's mode before.
// The seeds come from fixed arguments, so the healthy and the silent run start from the same
// request for seeds.
LayeredRun measureLayered(const BenchOptions &options, const BenchFixture &fixture)
{
    tHarvestOptions harvest;
    // Zero or less means the option was not given, and the engine keeps its own stall limit.
    if (options.stallSeconds > 0)
        harvest.net.stallTimeoutSeconds = options.stallSeconds;
    HarvestEngine engine;
    prepareEngine(engine, fixture.engines(), options.layeredThreads, kQuota, kLayeredDepth, harvest);
    LayeredRun run;
    // The window opens at 0.0, so the slow first layers count too. That is where a silent source
    // holds up a run this small.
    run.window = measureWindow(engine, makeSeeds(3, 17), 0.0, options.layeredSeconds);
    run.layer = engine.store.currentLayer;
    return run;
}

// Answered is requests minus failures: 500 finished requests with 20 failures show 480. The count
// with suggestions is a separate figure. The cells must keep the order of the headings in
// runLayeredFaultBench.
QStringList layeredRow(const QString &name, const LayeredRun &run)
{
    return {name, QString::number(run.window.done.requests),
            QString::number(run.window.done.requests - run.window.done.failures),
            QString::number(run.window.done.ok), QString::number(run.layer),
            run.window.endedEarly ? QStringLiteral("yes") : QStringLiteral("no")};
}

// Three seeds, one source black-holed: how far the run gets in a fixed time
// from its start against the same run with every source answering. The
// first layer is small, so a source that holds it holds everything.
void runLayeredFaultBench(BenchContext &context, const BenchFixture &fixture, const QString &hangQuery,
                          const QString &faultName)
{
    const BenchOptions &options = context.options;
    printHeading(QStringLiteral("Three seeds layer by layer, %1 never answers (fixture mode hang) vs all "
                                "healthy (%2 threads, %3 ms latency, first %4 s)")
                     .arg(faultName).arg(options.layeredThreads).arg(options.latencyMs)
                     .arg(options.layeredSeconds));
    printNote(QStringLiteral("depth %1, quota %2; answered: finished requests that were not failures")
                  .arg(kLayeredDepth).arg(kQuota));
    // Clears whatever mode an earlier run left, so the baseline is measured with no source at
    // fault.
    fixture.control(QStringLiteral("mode=normal&fault_source="));
    const LayeredRun healthy = measureLayered(options, fixture);
    fixture.control(hangQuery);
    const LayeredRun silent = measureLayered(options, fixture);
    fixture.control(QStringLiteral("mode=normal&fault_source="));

    const qint64 healthyAnswered = healthy.window.done.requests - healthy.window.done.failures;
    const qint64 silentAnswered = silent.window.done.requests - silent.window.done.failures;
    // If the healthy run answered nothing the ratio is 0, which misses the target instead of
    // dividing by zero. 300 answers against 400 give 0.75, just short of 0.8.
    const double ratio = healthyAnswered > 0 ? double(silentAnswered) / healthyAnswered : 0;
    QList<QStringList> rows{layeredRow(QStringLiteral("all healthy"), healthy),
                            layeredRow(faultName + QStringLiteral(" silent"), silent)};
    printTable({QStringLiteral("run"), QStringLiteral("requests"), QStringLiteral("answered"),
                QStringLiteral("with suggestions"), QStringLiteral("layer reached"), QStringLiteral("finished")},
               rows);
    printFigure(QStringLiteral("answered, silent vs healthy"), fixed(ratio, 2));
    context.targets.add(QStringLiteral("three seeds, one silent source, answered vs healthy in %1 s")
                            .arg(options.layeredSeconds),
                        fixed(ratio, 2), QStringLiteral(">= %1").arg(kRatioTarget), ratio >= kRatioTarget);
}

// One run over the window with a fresh engine. The faultIndex counts in the order of
// fixture.engines(), the list the engine is prepared with, so that the snapshot belongs to the
// chosen source.
FaultRun measure(const BenchOptions &options, const BenchFixture &fixture, int threads, int faultIndex)
{
    // Each thread can finish one request per latency: 20 threads at 200 ms make 100 requests a
    // second. Without latency there is no such bound, and 2000 is used to size the seed list.
    const double ideal = options.latencyMs > 0 ? threads * 1000.0 / options.latencyMs : 2000.0;
    const QStringList seeds = makeSeeds(seedsToLast(ideal, options.windowEnd, 27), 303);
    tHarvestOptions harvest;
    if (options.stallSeconds > 0)
        harvest.net.stallTimeoutSeconds = options.stallSeconds;
    HarvestEngine engine;
    prepareEngine(engine, fixture.engines(), threads, kQuota, 1, harvest);
    FaultRun run;
    run.window = measureWindow(engine, seeds, options.windowStart, options.windowEnd);
    // Taken in healthy runs as well, though only the snapshot of the silent run reaches the table.
    run.hung = engine.health.snapshot(faultIndex);
    return run;
}

} // namespace

void runFaultBench(BenchContext &context)
{
    const BenchOptions &options = context.options;
    // A default set of options, read only to print the limits in force when none is given.
    const tHarvestOptions defaults;
    const int stall = options.stallSeconds > 0 ? options.stallSeconds : defaults.net.stallTimeoutSeconds;
    BenchFixture fixture;
    QString error;
    if (!fixture.start(options, false, nullptr, options.latencyMs, &error)) {
        printHeading(QStringLiteral("Silent source skipped: ") + error);
        return;
    }
    const QList<tEngine> sources = fixture.engines();
    // The first source takes the fault when no name is given.
    int faultIndex = 0;
    if (!options.faultSource.isEmpty()) {
        // Stays -1 if no name matches. The comparison is exact, and of two sources with the same
        // name the later one would be taken.
        faultIndex = -1;
        for (int i = 0; i < sources.size(); ++i)
            if (sources.at(i).name == options.faultSource)
                faultIndex = i;
        if (faultIndex < 0) {
            printHeading(QStringLiteral("Silent source skipped: no source named ") + options.faultSource);
            return;
        }
    }
    const QString faultName = sources.at(faultIndex).name;
    printHeading(QStringLiteral("One source never answers (%1, fixture mode hang) vs all healthy "
                                "(http, %2 ms latency, window %3-%4 s)")
                     .arg(faultName).arg(options.latencyMs).arg(options.windowStart).arg(options.windowEnd));
    printNote(QStringLiteral("net limits: %1 (stall %2 s, timeout %3 s); replies/s: replies with "
                             "suggestions finished in the window")
                  .arg(options.stallSeconds > 0 ? QStringLiteral("--stall-s") : QStringLiteral("the engine's defaults"))
                  .arg(stall).arg(defaults.net.timeoutSeconds));

    // Built as a query so that characters of the source name outside ASCII are percent-encoded
    // when it is sent.
    QUrlQuery hang;
    hang.addQueryItem(QStringLiteral("mode"), QStringLiteral("hang"));
    hang.addQueryItem(QStringLiteral("fault_source"), faultName);
    QList<QStringList> rows;
    for (int threads : options.faultThreads) {
        // Every thread count begins from normal mode, so its healthy run does not depend on the
        // round before.
        fixture.control(QStringLiteral("mode=normal&fault_source="));
        const FaultRun healthy = measure(options, fixture, threads, faultIndex);
        fixture.control(hang.toString(QUrl::FullyEncoded));
        const FaultRun silent = measure(options, fixture, threads, faultIndex);
        // Lets the hung handlers go.
        fixture.control(QStringLiteral("mode=normal&fault_source="));

        // 45 replies a second against 50 healthy ones give 0.90 and pass. A healthy rate of 0
        // gives 0 and misses the target.
        const double ratio = healthy.window.okRate() > 0 ? silent.window.okRate() / healthy.window.okRate() : 0;
        rows.append({QString::number(threads), fixed(healthy.window.okRate(), 1),
                     fixed(silent.window.okRate(), 1), fixed(ratio, 2),
                     QStringLiteral("%1 / %2").arg(silent.hung.run.requests).arg(silent.hung.run.failures),
                     statusLabel(silent.hung.status)});
        context.targets.add(QStringLiteral("silent source, rate vs healthy, %1 threads").arg(threads),
                            fixed(ratio, 2), QStringLiteral(">= %1").arg(kRatioTarget), ratio >= kRatioTarget);
    }
    printTable({QStringLiteral("threads"), QStringLiteral("healthy replies/s"), QStringLiteral("silent replies/s"),
                QStringLiteral("ratio"), faultName + QStringLiteral(" finished / failed"), QStringLiteral("its status at the end")},
               rows);

    // The loop leaves the fixture in normal mode, and the same query that silenced the source
    // there is used again.
    runLayeredFaultBench(context, fixture, hang.toString(QUrl::FullyEncoded), faultName);
}

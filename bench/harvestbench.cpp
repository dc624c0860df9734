/*
 * Measures how near the harvest engine comes to the rate its threads allow, and what each request
 * costs in CPU. All combinations of scheme and thread count are run first, each with a fresh
 * engine, and their window results are collected in a nested map. The table and the targets are
 * then built from that map, one row for each thread count and one group of columns for each
 * scheme. A scheme that cannot run is left out of the map and explained in a note below the table.
 */
#include "harvestbench.h"

#include "benchcontext.h"
#include "benchfixture.h"
#include "enginerun.h"
#include "harvestengine.h"
#include "measure.h"
#include "wordgenerator.h"

#include <QMap>

namespace {

constexpr int kQuota = 1000000;
constexpr double kShareTarget = 0.9;
constexpr double kCpuTargetMs = 2.0;

// A negative CPU figure means none could be read and shows as "?". Otherwise 3 CPU seconds in a
// window of 6 seconds are half of one core.
QString serverShare(const WindowResult &r)
{
    return r.serverCpuSeconds < 0 ? QStringLiteral("?") : percent(r.serverCpuSeconds / r.seconds);
}

} // namespace

void runHarvestBench(BenchContext &context)
{
    const BenchOptions &options = context.options;
    printHeading(QStringLiteral("Harvest through HarvestEngine (27 sources, %1 ms fixture latency, "
                                "depth 1, window %2-%3 s after start)")
                     .arg(options.latencyMs).arg(options.windowStart).arg(options.windowEnd));
    printNote(QStringLiteral("req/s: requests finished in the window; share: req/s ÷ (threads ÷ latency); "
                             "90% at: seconds after the start when a second's requests first reached "
                             "0.9 × ideal (the first tick comes at 1 s)"));
    printNote(QStringLiteral("CPU/req: this process's CPU in the window ÷ requests; fixture: its CPU, "
                             "share of one core"));

    // Results by scheme, then by thread count.
    QMap<QString, QMap<int, WindowResult>> results;
    QStringList skipped;
    for (const QString &scheme : options.schemes) {
        const bool https = scheme == QLatin1String("https");
        // Checked before the fixture is started, because https needs the certificate held by the
        // context.
        if (https && !context.tlsReady()) {
            skipped << QStringLiteral("https skipped: ") + context.tlsUnavailable;
            continue;
        }
        // Lives for one pass of the loop, so the fixture of one scheme is gone before the next one
        // starts and takes no CPU from it.
        BenchFixture fixture;
        QString error;
        if (!fixture.start(options, https, &context.certificate, options.latencyMs, &error)) {
            skipped << scheme + QStringLiteral(" skipped: ") + error;
            continue;
        }
        for (int threads : options.threads) {
            // 50 threads at 100 ms allow 500 requests a second. Without latency there is no ideal,
            // and 2000 only serves to choose enough seeds for the window.
            const double ideal = options.latencyMs > 0 ? threads * 1000.0 / options.latencyMs : 2000.0;
            const QStringList seeds = makeSeeds(seedsToLast(ideal, options.windowEnd, 27), 101);
            HarvestEngine engine;
            prepareEngine(engine, fixture.engines(), threads, kQuota, 1);
            // The callback lets the measurement read the fixture's CPU time, which is spent
            // outside this process. It holds the fixture by reference and is used while the
            // fixture is still alive.
            results[scheme][threads] = measureWindow(engine, seeds, options.windowStart, options.windowEnd,
                                                     [&fixture] { return fixture.cpuSeconds(); });
        }
    }

    QStringList header{QStringLiteral("threads"), QStringLiteral("ideal/s")};
    // The map returns its keys sorted, here and in the row loop below, so headings and cells line
    // up whatever order the schemes were given in.
    for (const QString &scheme : results.keys())
        header << scheme + QStringLiteral(" req/s") << QStringLiteral("share") << QStringLiteral("90% at")
               << QStringLiteral("CPU/req") << QStringLiteral("fixture") << QStringLiteral("failed");
    QList<QStringList> rows;
    for (int threads : options.threads) {
        // Here 0 stands for no ideal rate: the ideal, share and ramp cells then show "-" and no
        // share target is added.
        const double ideal = options.latencyMs > 0 ? threads * 1000.0 / options.latencyMs : 0;
        QStringList row{QString::number(threads), options.latencyMs > 0 ? fixed(ideal, 0) : QStringLiteral("-")};
        for (const QString &scheme : results.keys()) {
            const WindowResult r = results[scheme].value(threads);
            const double share = ideal > 0 ? r.requestRate() / ideal : 0;
            // A negative value, whether from a missing ideal or from the result itself, is printed
            // as "-".
            const double ramp = ideal > 0 ? r.secondsToReach(kShareTarget * ideal) : -1;
            row << fixed(r.requestRate(), 1) << (ideal > 0 ? fixed(share, 2) : QStringLiteral("-"))
                << (ramp < 0 ? QStringLiteral("-") : fixed(ramp, 1) + QStringLiteral(" s"))
                << fixed(r.cpuMsPerRequest(), 2) + QStringLiteral(" ms") << serverShare(r)
                << QString::number(r.done.failures) + (r.endedEarly ? QStringLiteral(" (ran out)") : QString());
            // Every thread count is shown in the table, but only 10 and 50 are judged. At 100 ms,
            // 50 threads need 450 requests a second to reach 0.9.
            if (ideal > 0 && (threads == 10 || threads == 50))
                context.targets.add(QStringLiteral("harvest share, %1, %2 threads").arg(scheme).arg(threads),
                                    fixed(share, 2), QStringLiteral(">= %1").arg(kShareTarget),
                                    share >= kShareTarget);
            // The CPU target applies to https at each thread count, and also when there is no
            // latency.
            if (scheme == QLatin1String("https"))
                context.targets.add(QStringLiteral("client CPU per request, https, %1 threads").arg(threads),
                                    fixed(r.cpuMsPerRequest(), 2) + QStringLiteral(" ms"),
                                    QStringLiteral("<= %1 ms").arg(kCpuTargetMs),
                                    r.cpuMsPerRequest() <= kCpuTargetMs);
        }
        rows << row;
    }
    // If each scheme was skipped there are no rows worth printing, and only the notes remain.
    if (!results.isEmpty())
        printTable(header, rows);
    for (const QString &line : skipped)
        printNote(line);
}

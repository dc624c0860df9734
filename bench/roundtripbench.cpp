/*
 * Finds out how many network round trips a request costs by dividing its measured time by the
 * delay that a relay adds. For each scheme a fixture server is started, then a relay pointed at
 * its port, and measure() runs a harvest through that pair with connection reuse on and then off.
 * Only the runs with reuse on are held to a target. A scheme that cannot be set up is noted after
 * the table, and the others still run.
 */
#include "roundtripbench.h"

#include "benchcontext.h"
#include "benchfixture.h"
#include "enginerun.h"
#include "fixtureprocess.h"
#include "harvestengine.h"
#include "httprequest.h"
#include "measure.h"
#include "wordgenerator.h"

#include <algorithm>
#include <vector>

namespace {

constexpr int kQuota = 1000000;
// In round trips: with 50 ms each way a trip takes 100 ms, so a mean of 115 ms counts as 1.15 and
// meets the target, while 130 ms does not.
constexpr double kReuseTarget = 1.2;

// A new connection costs one round trip to connect and, over TLS 1.3, one
// for the handshake; the request itself one.
int expectedRoundTrips(bool https, bool reuse)
{
    // With reuse, setting up a connection is spread over the many requests it carries and is left
    // out. Without it, http pays 1 + 1 and https 1 + 1 + 1.
    return reuse ? 1 : (https ? 3 : 2);
}

struct RoundTrips
{
    double meanMs = 0;   // pool threads × window ÷ requests: the pool stays full
    double medianMs = 0; // median over sources of each source's median reply time
    qint64 requests = 0;
    qint64 failures = 0;
    double cpuMs = 0; // this process's CPU per request
};

// Sources with a negative median are left out, and 0 is returned when none remains. An even number
// of sources gives the upper of the two middle values: 90, 110, 130 and 200 give 130.
double medianReplyMs(const HarvestEngine &engine)
{
    std::vector<double> medians;
    for (int i = 0; i < engine.sources().size(); ++i) {
        const qint64 ms = engine.health.snapshot(i).run.medianReplyMs;
        if (ms >= 0)
            medians.push_back(double(ms));
    }
    if (medians.empty())
        return 0;
    std::sort(medians.begin(), medians.end());
    return medians[medians.size() / 2];
}

RoundTrips measure(const BenchOptions &options, const QString &relayBase, bool reuse)
{
    // The run sets the switch from its options, as the options dialog's
    // choice does.
    tHarvestOptions harvest;
    harvest.reuseConnections = reuse;
    const int threads = options.relayThreads;
    // The most requests a thread can make in a second, at one round trip each: 50 ms each way
    // gives 10, so 100 threads could make 1,000. The seeds are sized for this fastest case so that
    // they last to the end of the window with reuse on. The delay must be above 0.
    const double perThread = 1000.0 / (2.0 * options.relayDelayMs);
    const QStringList seeds = makeSeeds(seedsToLast(threads * perThread, options.windowEnd, 27), 202);
    HarvestEngine engine;
    prepareEngine(engine, BenchFixture::enginesAt(relayBase), threads, kQuota, 1, harvest);
    const WindowResult r = measureWindow(engine, seeds, options.windowStart, options.windowEnd);
    // Read after the run, which sets this process-wide switch, and before it is turned back on for
    // the sections that follow.
    const bool reuseSeen = HttpRequest::connectionReuse();
    HttpRequest::setConnectionReuse(true);
    if (reuseSeen != reuse)
        printNote(QStringLiteral("the run did not apply its connection reuse option"));

    RoundTrips trips;
    trips.requests = r.done.requests;
    trips.failures = r.done.failures;
    // A full pool spends threads × seconds of waiting on its requests: 100 threads over 10 s with
    // 10,000 requests make 100 ms each. Without requests the mean is 0, not a division by zero.
    trips.meanMs = r.done.requests ? 1000.0 * threads * r.seconds / r.done.requests : 0;
    trips.medianMs = medianReplyMs(engine);
    trips.cpuMs = r.cpuMsPerRequest();
    return trips;
}

} // namespace

void runRoundTripBench(BenchContext &context)
{
    const BenchOptions &options = context.options;
    const double roundTripMs = 2.0 * options.relayDelayMs;
    printHeading(QStringLiteral("Round trips per request (relay adds %1 ms each way, connecting costs one "
                                "round trip; fixture without delay; %2 threads, window %3-%4 s)")
                     .arg(options.relayDelayMs).arg(options.relayThreads)
                     .arg(options.windowStart).arg(options.windowEnd));
    printNote(QStringLiteral("mean: threads × window ÷ requests; median: of the sources' median reply "
                             "times; round trips: time ÷ %1 ms; "
                             "expected: what the connection needs (connect, TLS handshake, request)").arg(roundTripMs));

    QList<QStringList> rows;
    QStringList skipped;
    for (const QString &scheme : options.schemes) {
        const bool https = scheme == QLatin1String("https");
        if (https && !context.tlsReady()) {
            skipped << QStringLiteral("https skipped: ") + context.tlsUnavailable;
            continue;
        }
        // The fixture comes first because the relay needs its port; being declared first, it also
        // outlives the relay at the end of each pass.
        BenchFixture fixture;
        FixtureProcess relay;
        QString error;
        // No latency of its own, so that the relay's delay is the wait being measured.
        if (!fixture.start(options, https, &context.certificate, 0, &error)) {
            skipped << scheme + QStringLiteral(" skipped: ") + error;
            continue;
        }
        if (!relay.start(options.relayScript,
                         {QStringLiteral("--target-port"), QString::number(fixture.port()),
                          QStringLiteral("--delay-ms"), QString::number(options.relayDelayMs)},
                         options.python)) {
            skipped << scheme + QStringLiteral(" skipped: the relay did not start: ") + relay.errorString();
            continue;
        }
        // The engines are given the relay's port, not the fixture's; otherwise requests would
        // bypass the delay.
        const QString relayBase = QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(relay.port());
        for (bool reuse : {true, false}) {
            const RoundTrips trips = measure(options, relayBase, reuse);
            const double perRequest = trips.meanMs / roundTripMs;
            rows.append({scheme, reuse ? QStringLiteral("on") : QStringLiteral("off"),
                         QString::number(trips.requests), fixed(trips.meanMs, 1) + QStringLiteral(" ms"),
                         fixed(perRequest, 2), fixed(trips.medianMs, 0) + QStringLiteral(" ms"),
                         fixed(trips.medianMs / roundTripMs, 2),
                         QString::number(expectedRoundTrips(https, reuse)),
                         fixed(trips.cpuMs, 2) + QStringLiteral(" ms"), QString::number(trips.failures)});
            // Requests are checked too, because a run without any has a mean of 0 and would
            // otherwise pass.
            if (reuse)
                context.targets.add(QStringLiteral("round trips per request, %1, reuse on").arg(scheme),
                                    fixed(perRequest, 2), QStringLiteral("about 1 (<= %1)").arg(kReuseTarget),
                                    trips.requests > 0 && perRequest <= kReuseTarget);
        }
    }
    if (!rows.isEmpty())
        printTable({QStringLiteral("scheme"), QStringLiteral("reuse"), QStringLiteral("requests"),
                    QStringLiteral("mean"), QStringLiteral("round trips"), QStringLiteral("median"),
                    QStringLiteral("round trips"), QStringLiteral("expected"), QStringLiteral("CPU/req"),
                    QStringLiteral("failed")},
                   rows);
    for (const QString &line : skipped)
        printNote(line);
}

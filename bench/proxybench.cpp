/*
 * Measures how the rate of one source grows with the number of loopback proxies, and how much of
 * it survives when one proxy of four fails. One suggestion server and one proxy service run for
 * the whole section, while each measurement builds a new engine, resets the proxy service and then
 * harvests for a fixed time. The first part walks through thread and proxy counts; the second
 * compares a healthy group of four with the same group after one member was switched to a failing
 * mode. The proxies keep that mode between runs, so it has to be switched back.
 */
#include "proxybench.h"

#include "benchcontext.h"
#include "enginerun.h"
#include "harvestengine.h"
#include "measure.h"
#include "proxypoolserver.h"
#include "suggestserver.h"
#include "wordgenerator.h"

#include <QJsonObject>

namespace {

constexpr int kDuckDuckGo = 6; // one source; its requests are "/ac/"
constexpr double kWindowStart = 2.0;

struct ProxyRun
{
    WindowResult window;
    int refused = 0; // 429s the service answered
};

// One run with the given proxy lines. The engine is local, so its state ends with the run, whereas
// the server and the proxies are shared with the runs before and after.
ProxyRun measure(const BenchOptions &options, const SuggestServer &server,
                 const ProxyPoolServer &proxies, const QStringList &members, int threads,
                 quint32 seedBase)
{
    tHarvestOptions harvest;
    harvest.proxyPoolOn = true;
    harvest.proxyList = members;
    harvest.proxyRate = options.proxyRate;
    harvest.net.connectTimeoutSeconds = 5;
    HarvestEngine engine;
    prepareEngine(engine, server.engines(), threads, 1000000, 1, harvest);
    engine.setSourceSelection([](int index) { return index == kDuckDuckGo; });
    // Has to come before the window, since the refusals are summed from the members' records after
    // it.
    proxies.reset();
    const double ceiling = options.proxyRate * qMax(1, members.size());
    // Enough seeds for the engine's highest permitted rate over the run and four seconds more, so
    // the rate is not cut short by a lack of work. At 10 requests a second per proxy, 4 proxies
    // and 12 seconds this is 40 * 16 = 640; small set-ups still get 200.
    const QStringList seeds =
        makeSeeds(qMax(200, int(ceiling * (options.proxySeconds + 4))), seedBase);
    ProxyRun run;
    run.window = measureWindow(engine, seeds, kWindowStart, options.proxySeconds);
    // A record without a "refused" number adds 0.
    for (const QJsonValue &member : proxies.records())
        run.refused += member.toObject().value("refused").toInt();
    return run;
}

QString rate(const ProxyRun &run)
{
    return fixed(run.window.okRate(), 1);
}

} // namespace

void runProxyBench(BenchContext &context)
{
    const BenchOptions &options = context.options;
    // At least four, because the part with a dead member takes four proxies even if the options
    // ask for fewer.
    int most = 4;
    for (int members : options.proxyMembers)
        most = qMax(most, members);
    printHeading(QStringLiteral("Scale-out through loopback proxies (one source; the service lets "
                                "%1 requests a second through per proxy, the engine asks at most "
                                "%2 per proxy; reply delay %3 ms; window %4 to %5 s)")
                     .arg(options.proxyServiceRate)
                     .arg(options.proxyRate)
                     .arg(options.proxyLatencyMs)
                     .arg(kWindowStart)
                     .arg(options.proxySeconds));
    SuggestServer server;
    server.setProgram(options.python, options.serverScript);
    ProxyPoolServer proxies;
    QString error;
    // The proxies are started only once the server runs; a failure of either one skips the whole
    // section with its message.
    if (!server.start({QStringLiteral("--keep-alive"), QStringLiteral("--latency-ms"),
                       QString::number(options.proxyLatencyMs)},
                      &error)
        || !proxies.start(most, options.proxyServiceRate, &error)) {
        printNote(QStringLiteral("skipped: ") + error);
        return;
    }
    const QStringList all = proxies.proxyLines();

    QList<QStringList> rows;
    // Counted up after each run, so no two runs are given the same seed base.
    quint32 seedBase = 2100;
    for (int threads : options.proxyThreads) {
        double single = 0;
        for (int members : options.proxyMembers) {
            const ProxyRun run =
                measure(options, server, proxies, all.mid(0, members), threads, seedBase++);
            // The first entry of proxyMembers sets the baseline, as a rate per proxy. If it is 2
            // proxies with 18 answers a second, single is 9, and a later 36 a second shows as
            // 4.00. A baseline of zero shows "-" instead of a division.
            if (members == options.proxyMembers.first())
                single = run.window.okRate() / qMax(1, members);
            rows.append({QString::number(threads), QString::number(members),
                         fixed(options.proxyRate * members, 0), rate(run),
                         single > 0 ? fixed(run.window.okRate() / single, 2) : QStringLiteral("-"),
                         QString::number(run.refused),
                         fixed(run.window.cpuMsPerRequest(), 2)});
        }
    }
    printTable({QStringLiteral("threads"), QStringLiteral("proxies"), QStringLiteral("limit/s"),
                QStringLiteral("answers/s"), QStringLiteral("x one proxy"),
                QStringLiteral("429s"), QStringLiteral("CPU ms/request")},
               rows);

    // One member of four dead: refused connections, or accepted and never
    // answered.
    const int threads = options.proxyThreads.last();
    const QStringList four = all.mid(0, 4);
    // Measured anew with the last thread count, so that both sides of the comparison differ only
    // in the dead member and the seeds.
    const ProxyRun healthy = measure(options, server, proxies, four, threads, seedBase++);
    QList<QStringList> deadRows;
    deadRows.append({QStringLiteral("4 healthy"), rate(healthy), QStringLiteral("1.00")});
    for (const QString &mode : {QStringLiteral("fail"), QStringLiteral("stall")}) {
        proxies.control(QStringLiteral("member=2&mode=") + mode);
        const ProxyRun dead = measure(options, server, proxies, four, threads, seedBase++);
        // Back to normal before the next mode, or the following run would start from a group that
        // is already broken.
        proxies.control(QStringLiteral("member=2&mode=normal"));
        // Losing just the dead member's part would leave 0.75, so the target of 0.7 allows little
        // further loss: 30 answers a second against 40 passes, 26 gives 0.65 and misses. A healthy
        // rate of zero counts as a share of 0 and misses too.
        const double share =
            healthy.window.okRate() > 0 ? dead.window.okRate() / healthy.window.okRate() : 0;
        deadRows.append({QStringLiteral("1 of 4 %1").arg(mode == QLatin1String("fail")
                                                             ? QStringLiteral("refusing")
                                                             : QStringLiteral("never answering")),
                         rate(dead), fixed(share, 2)});
        context.targets.add(QStringLiteral("proxies: one member of four %1").arg(mode),
                            fixed(share, 2) + QStringLiteral(" of four healthy"),
                            QStringLiteral(">= 0.7"), share >= 0.7);
    }
    printTable({QStringLiteral("%1 threads").arg(threads), QStringLiteral("answers/s"),
                QStringLiteral("of healthy")},
               deadRows);
}

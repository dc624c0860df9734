/*
 * Compares the harvest engine with a minimal libcurl client when requests spread over 27 hosts,
 * and watches the real window under the same load. For each scheme a fixture is put behind a relay
 * with one port per host. One thread with instant answers shows what connections cost, then many
 * threads with the fixture's latency show how near the throughput comes to its ideal; https adds
 * the first reply, an HTTP/2 fixture and the window. The fixture's latency is shared by these
 * stages, so their order matters. Results gather in one table and in the context's targets.
 */
#include "hostsbench.h"

#include "benchcontext.h"
#include "benchfixture.h"
#include "curlmulticlient.h"
#include "enginerun.h"
#include "enginetable.h"
#include "fixtureprocess.h"
#include "gapwatch.h"
#include "harvestengine.h"
#include "measure.h"
#include "requesturl.h"
#include "wordgenerator.h"
#include "zkg.h"
#include "zksoft.h"
#include "ui_zksoft.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

#include <atomic>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Also the index limit into the list from BenchFixture::enginesAt, which must hold at least this
// many sources.
constexpr int kHosts = 27;
constexpr int kQuota = 1000000;
// The stall bound is strict (<); the other four are met by a value equal to the bound.
constexpr double kRoundTripTarget = 1.15;
constexpr double kCpuTargetMs = 1.0;
constexpr double kShareTarget = 0.9;
constexpr double kFirstRequestTargetMs = 50.0;
constexpr double kStallTargetMs = 50.0;
// Seconds of each engine and client measure: warm-up, then counted.
constexpr double kWarmSeconds = 1.5;
// One thread meets every host first in about 27 × 3 round trips: the
// counted part starts once each has its connection.
constexpr double kOneThreadWarmSeconds = 5.0;
constexpr double kCountSeconds = 5.0;

// One fixture server behind 27 relays: 27 hosts, as libcurl tells hosts
// apart (by port), each a round trip away. The relay's process is watched
// from a thread of its own: on the main thread its pipe and process
// descriptors would be polled at every wake of the event loop the engine
// runs on, a cost of the bench that the program does not have.
class Hosts
{
public:
    Hosts()
    {
        // An object can only be moved from the thread it lives in and only without a parent, hence
        // the bare QObject moved here. Its deletion is tied to the thread's end, so nobody deletes
        // it by hand.
        m_relayContext->moveToThread(&m_relayThread);
        QObject::connect(&m_relayThread, &QThread::finished, m_relayContext, &QObject::deleteLater);
        m_relayThread.start();
    }

    ~Hosts()
    {
        // The relay processes were created on the relay thread and have to be destroyed there,
        // while its event loop still runs: after quit() this blocking call would never return. The
        // wait then lets the thread end before the QThread member is destroyed.
        onRelayThread([this] { m_relays.clear(); });
        m_relayThread.quit();
        m_relayThread.wait();
    }

    Hosts(const Hosts &) = delete;
    Hosts &operator=(const Hosts &) = delete;

    bool start(BenchContext &context, bool https, QString *error)
    {
        const BenchOptions &options = context.options;
        // The fixture comes first because the relay needs its port as the target.
        if (!m_fixture.start(options, https, &context.certificate, 0, error))
            return false;
        bool started = false;
        // The captured references stay valid because onRelayThread returns only after the work is
        // done.
        onRelayThread([&] { started = startRelays(options, m_fixture.port(), m_fixture.scheme(), error); });
        return started;
    }

    // The same 27 hosts in front of the HTTP/2 fixture (TLS, streams side
    // by side) at a fixed latency.
    bool startHttp2(BenchContext &context, int latencyMs, QString *error)
    {
        // This path leaves m_fixture unstarted. The latency is therefore an argument of the server
        // here, and setLatency() and direct(), which go to m_fixture, are of no use on such an
        // object.
        const BenchOptions &options = context.options;
        if (!m_http2.start(QStringLiteral(LEXIFOLD_H2_SERVER),
                           {QStringLiteral("--tls"), context.certificate.certPath(),
                            context.certificate.keyPath(), QStringLiteral("--latency-ms"),
                            QString::number(latencyMs), QStringLiteral("--count"),
                            QString::number(options.suggestions)},
                           options.python)) {
            *error = QStringLiteral("the HTTP/2 fixture did not start: ") + m_http2.errorString();
            return false;
        }
        bool started = false;
        onRelayThread([&] { started = startRelays(options, m_http2.port(), QStringLiteral("https"), error); });
        return started;
    }

    // Connections the relays accepted since the last call.
    qint64 takeConnections() const
    {
        // The lines reach the process's buffers through the relays' thread.
        QThread::msleep(200);
        return takeConnectionsNow();
    }

    // Without the sleep this may miss lines still on their way, but it can be called from the
    // event loop during a measure, where 200 ms of sleep would hold up the engine being measured.
    qint64 takeConnectionsNow() const
    {
        qint64 accepted = 0;
        onRelayThread([&] {
            for (const auto &relay : m_relays)
                for (const QByteArray &line : relay->readLines())
                    accepted += line == "ACCEPTED" ? 1 : 0;
        });
        return accepted;
    }

    bool setLatency(int ms) const { return m_fixture.control(QStringLiteral("latency_ms=%1").arg(ms)); }
    const QStringList &bases() const { return m_bases; }
    QString direct() const { return m_fixture.baseUrl(); }

    // Source i asks host i.
    QList<tEngine> engines() const
    {
        // Each pass builds the whole list for one host and keeps entry i, so the sources stay
        // different from each other and no two share a port.
        QList<tEngine> sources;
        for (int i = 0; i < kHosts; ++i)
            sources.append(BenchFixture::enginesAt(m_bases.at(i)).at(i));
        return sources;
    }

    // The same requests for the minimal client: each source's own URL.
    QStringList requestUrls() const
    {
        QStringList urls;
        const QList<tEngine> sources = engines();
        for (int i = 0; i < sources.size(); ++i)
            urls.append(buildRequestUrl(sources.at(i).url, QStringLiteral("词%1").arg(i), 0, 0));
        return urls;
    }

private:
    void onRelayThread(const std::function<void()> &work) const
    {
        // Blocks the caller until the work has run on the relay thread. Calling it from that
        // thread itself would deadlock, so work handed in must not come back here.
        QMetaObject::invokeMethod(m_relayContext, work, Qt::BlockingQueuedConnection);
    }

    // One relay process listening on a port per host: 27 processes would
    // each wake for their own few bytes, and their CPU is taken from the
    // client being measured.
    bool startRelays(const BenchOptions &options, int targetPort, const QString &scheme, QString *error)
    {
        // Created inside the relay thread so that its pipe is watched there. It stays local until
        // its ports are known: an early return destroys it on this same thread and leaves m_relays
        // and m_bases as they were.
        auto relay = std::make_unique<FixtureProcess>();
        if (!relay->start(options.relayScript,
                          {QStringLiteral("--target-port"), QString::number(targetPort),
                           QStringLiteral("--delay-ms"), QString::number(options.relayDelayMs),
                           QStringLiteral("--report-connections"), QStringLiteral("--listeners"),
                           QString::number(kHosts)},
                          options.python)) {
            *error = QStringLiteral("the relay did not start: ") + relay->errorString();
            return false;
        }
        // The first port is the relay's own, the other 26 arrive as lines: "ALSO 40123" without
        // its first five characters is 40123.
        QList<int> ports{relay->port()};
        for (const QByteArray &line : relay->waitForLines(kHosts - 1)) {
            if (line.startsWith("ALSO "))
                ports.append(line.mid(5).toInt());
        }
        // The accessors index m_bases up to kHosts - 1, so a missing port has to fail here.
        if (ports.size() != kHosts) {
            *error = QStringLiteral("the relay named %1 of %2 ports").arg(ports.size()).arg(kHosts);
            return false;
        }
        // Appends, so one Hosts object is meant for one successful start; entries of a second
        // would land behind the first 27, where engines() does not look.
        for (int port : ports)
            m_bases.append(QStringLiteral("%1://127.0.0.1:%2").arg(scheme).arg(port));
        m_relays.push_back(std::move(relay));
        return true;
    }

    // Stops after the relays in front of it, since the destructor's body clears those before
    // members are destroyed.
    BenchFixture m_fixture;
    FixtureProcess m_http2;
    QThread m_relayThread;
    QObject *m_relayContext = new QObject; // lives on the relay thread, ends with it
    // Has no lock: it is filled, read and cleared through onRelayThread.
    std::vector<std::unique_ptr<FixtureProcess>> m_relays;
    // Written on the relay thread during the start and read by the caller afterwards; the blocking
    // call keeps the two apart.
    QStringList m_bases;
};

// One measure in the same shape for the engine and for the client. Both fill it by position, so a
// changed field order must be followed in engineRun and clientRun.
struct Figures
{
    double rate = 0; // requests per second
    double cpuMsPerRequest = 0;
    qint64 requests = 0;
    qint64 failures = 0;
    qint64 allRequests = 0; // warm-up included
    qint64 newConnections = -1; // opened in the counted part; -1: not counted
};

// With hosts given, the connections their relays accepted in the counted
// part are counted too.
Figures engineRun(const QList<tEngine> &sources, int threads, int hostConnections,
                  double warmSeconds = kWarmSeconds, const Hosts *hosts = nullptr)
{
    tHarvestOptions harvest;
    harvest.hostConnections = hostConnections;
    HarvestEngine engine;
    prepareEngine(engine, sources, threads, kQuota, 1, harvest);
    const double seconds = warmSeconds + kCountSeconds;
    // The seed count grows with the threads and with the whole run, warm-up included: 200 threads
    // over 6.5 s ask for seedsToLast(4000, 6.5, 27).
    const QStringList seeds = makeSeeds(seedsToLast(threads * 20.0, seconds, kHosts), 2701);
    if (hosts)
        hosts->takeConnections();
    qint64 connections = 0;
    // Both timers are armed before measureWindow and fire in the event loop while it runs. This
    // one drops the warm-up's connections, the next keeps those of the counted part. With one
    // thread they fire at 5 s and 10 s; a coarse timer could be off by 5 percent, half a second at
    // the later one.
    QTimer::singleShot(int(warmSeconds * 1000), Qt::PreciseTimer, [&] {
        if (hosts)
            hosts->takeConnectionsNow();
    });
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, [&] {
        if (hosts)
            connections = hosts->takeConnectionsNow();
    });
    const WindowResult r = measureWindow(engine, seeds, warmSeconds, seconds);
    // r.done covers the counted part, while runTotals(engine) takes in the warm-up too.
    return {r.requestRate(), r.cpuMsPerRequest(), r.done.requests, r.done.failures,
            runTotals(engine).requests, hosts ? connections : -1};
}

Figures clientRun(const QStringList &urls, int concurrency, int hostConnections,
                  double warmSeconds = kWarmSeconds)
{
    const CurlMultiFigures c =
        runCurlMultiClient(urls, concurrency, hostConnections, warmSeconds, kCountSeconds);
    return {c.rate(), c.cpuMsPerRequest(), c.requests, c.failures, c.allRequests, c.newConnections};
}

// From the start of a run (one thread, answers at once, no relay) to its
// first completed request, polling the event loop.
double engineFirstReplyMs(const QList<tEngine> &sources)
{
    HarvestEngine engine;
    prepareEngine(engine, sources, 1, kQuota, 1);
    QElapsedTimer clock;
    // Started before the engine, so the cost of the start itself is part of the figure.
    clock.start();
    engine.start(makeSeeds(10, 2702));
    double ms = -1;
    // Polls instead of sleeping, so the moment of the reply is not rounded up to a wait. After 5 s
    // without one the result stays -1, which the caller's target refuses.
    while (clock.elapsed() < 5000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (runTotals(engine).requests > 0) {
            ms = clock.nsecsElapsed() / 1e6;
            break;
        }
    }
    engine.shutdown();
    return ms;
}

// The three "longest" fields describe one and the same gap. CPU time close to its length means the
// GUI thread was working; far less means it was waiting or not scheduled.
struct WindowFigures
{
    double clickMs = 0;   // the start itself, on the GUI thread
    double longestAt = 0; // seconds after the click
    double longestGapMs = 0;
    double longestCpuMs = 0; // the GUI thread's CPU in that gap
    double firstReplyMs = -1;
    double rate = 0;
};

// The window harvesting from the 27 hosts, watched from the click on.
WindowFigures windowRun(const Hosts &hosts, int threads, double seconds)
{
    ZKG *hub = ZKG::instance();
    int source = 0;
    // Hosts are dealt out in the order of the settings, one each; ".host" settings after the 27th
    // keep their value.
    for (const auto &setting : engineSettingDefaults())
        if (setting.first.endsWith(QLatin1String(".host")) && source < kHosts)
            hub->writeSetting(setting.first, hosts.bases().at(source++));
    auto window = std::make_unique<zksoft>();
    window->show();
    window->ui->edt_thread->setText(QString::number(threads));
    window->ui->edt_cinum->setText(QString::number(kQuota));
    window->ui->edt_shendu->setText(QStringLiteral("1"));
    window->ui->mm_ci->setPlainText(
        makeSeeds(seedsToLast(threads * 10.0, seconds, kHosts), 2703).join(QLatin1Char('\n')));
    // Showing and painting the window is over before the watch starts, and so is not taken for a
    // stall.
    runEventLoopFor(300);

    WindowFigures figures;
    GapWatch watch;
    QElapsedTimer clock;
    QTimer firstReply;
    firstReply.setInterval(1);
    // Looks once per turn of the timer on the GUI thread, so a stall there also delays this
    // figure, as it would delay what the user sees.
    QObject::connect(&firstReply, &QTimer::timeout, [&] {
        if (runTotals(window->engine).requests > 0) {
            figures.firstReplyMs = clock.nsecsElapsed() / 1e6;
            firstReply.stop();
        }
    });
    // The watch and both clocks run before the click, so that a long click counts as a stall as
    // well.
    watch.start();
    clock.start();
    firstReply.start();
    window->ui->btn_go->click();
    figures.clickMs = clock.nsecsElapsed() / 1e6;
    runEventLoopFor(int(kWarmSeconds * 1000));
    // Subtracting this snapshot leaves the warm-up out of the rate. The division uses the time
    // really passed, because the event loop may return later than asked.
    const RunTotals before = runTotals(window->engine);
    QElapsedTimer counted;
    counted.start();
    runEventLoopFor(int((seconds - kWarmSeconds) * 1000));
    figures.rate = (runTotals(window->engine) - before).requests / (counted.nsecsElapsed() / 1e9);
    // Stopped before the second click and the window's destruction, which would otherwise show up
    // as gaps of the harvest.
    watch.stop();
    figures.longestGapMs = watch.longestMs();
    figures.longestAt = watch.longestAt();
    figures.longestCpuMs = watch.longestCpuMs();
    window->ui->btn_go->click();
    window.reset();
    return figures;
}

// What a first tick pays on the GUI thread for its threads alone: handing
// one task to each of `threads` new threads of a fresh pool.
double poolStartMs(int threads)
{
    // Each task holds its thread until release is set. Otherwise a thread already done could take
    // the next task, and fewer than `threads` threads would be started.
    QThreadPool pool;
    pool.setMaxThreadCount(threads);
    std::atomic<bool> release{false};
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < threads; ++i)
        pool.start([&release] {
            while (!release.load())
                QThread::msleep(1);
        });
    // Read before the release, so the tasks' own end is not in the figure.
    const double ms = clock.nsecsElapsed() / 1e6;
    release = true;
    // The tasks refer to release, which is destroyed before the pool as it is declared after it.
    // They have to be done by here.
    pool.waitForDone();
    return ms;
}

// A first reply that never came is shown as "-1.00 ms".
QString ms(double value) { return fixed(value, 2) + QStringLiteral(" ms"); }

// A program figure beside the minimal client's.
QString besideClient(const QString &program, const QString &client)
{
    return QStringLiteral("%1 (curl-multi %2)").arg(program, client);
}

} // namespace

void runHostsBench(BenchContext &context)
{
    const BenchOptions &options = context.options;
    // With 20 ms each way a round trip is 40 ms, and a fixture latency of 100 ms makes a request
    // 140 ms.
    const double roundTripMs = 2.0 * options.relayDelayMs;
    const double requestMs = options.latencyMs + roundTripMs; // latency plus the request's round trip
    printHeading(QStringLiteral("27 hosts (a relay port per host adding %1 ms each way in front of one fixture; "
                                "%2 connections per host unless said)")
                     .arg(options.relayDelayMs).arg(kDefaultHostConnections));
    printNote(QStringLiteral("lexifold: the engine (pool, fetch tasks, HttpRequest); curl-multi: a minimal "
                             "libcurl-multi client doing the same requests, the limit. Each measure "
                             "counts %1 s after %2 s of warm-up")
                  .arg(kCountSeconds).arg(kWarmSeconds)
              + QStringLiteral(" (%1 s with one thread, so that every host has been met).")
                  .arg(kOneThreadWarmSeconds));

    QList<QStringList> rows;
    for (const QString &scheme : options.schemes) {
        const bool https = scheme == QLatin1String("https");
        if (https && !context.tlsReady()) {
            printNote(QStringLiteral("https skipped: ") + context.tlsUnavailable);
            continue;
        }
        // A new set for each scheme; its processes and thread end with this pass of the loop.
        Hosts hosts;
        QString error;
        if (!hosts.start(context, https, &error)) {
            printNote(scheme + QStringLiteral(" skipped: ") + error);
            continue;
        }
        const QList<tEngine> sources = hosts.engines();
        const QStringList urls = hosts.requestUrls();

        // One thread, answers at once: every request costs what its
        // connection needs, in round trips of the relay.
        hosts.setLatency(0);
        // Given the hosts, so the relays count its connections; the client below reports its own.
        const Figures one =
            engineRun(sources, 1, kDefaultHostConnections, kOneThreadWarmSeconds, &hosts);
        const Figures oneLimit = clientRun(urls, 1, kDefaultHostConnections, kOneThreadWarmSeconds);
        // 0.000 means that existing connections carried the counted requests, 1.000 that there was
        // one new connection for each.
        const auto perRequest = [](qint64 connections, qint64 requests) {
            return requests > 0 ? fixed(double(connections) / requests, 3) : QStringLiteral("-");
        };
        rows.append({scheme, QStringLiteral("new connections per request, 1 thread"),
                     perRequest(one.newConnections, one.requests),
                     perRequest(oneLimit.newConnections, oneLimit.requests), QString()});
        // With one thread, 1000 / rate is the time of one request: 24 requests per second are 41.7
        // ms, which at a round trip of 40 ms is 1.04 trips. A connection that has to be opened
        // adds trips of its own.
        const double trips = one.rate > 0 ? 1000.0 / one.rate / roundTripMs : 0;
        const double limitTrips = oneLimit.rate > 0 ? 1000.0 / oneLimit.rate / roundTripMs : 0;
        rows.append({scheme, QStringLiteral("round trips per request, 1 thread"), fixed(trips, 2),
                     fixed(limitTrips, 2), QString::number(one.failures)});
        // A run without requests has 0 trips, which would pass the bound; the check on requests
        // stops that.
        context.targets.add(QStringLiteral("27 hosts: round trips per request, %1, 1 thread").arg(scheme),
                            besideClient(fixed(trips, 2), fixed(limitTrips, 2)),
                            QStringLiteral("<= %1").arg(kRoundTripTarget),
                            one.requests > 0 && trips <= kRoundTripTarget);
        if (https) {
            rows.append({scheme, QStringLiteral("client CPU per request, 1 thread"), ms(one.cpuMsPerRequest),
                         ms(oneLimit.cpuMsPerRequest), QString::number(one.failures)});
            context.targets.add(QStringLiteral("27 hosts: client CPU per https request"),
                                besideClient(ms(one.cpuMsPerRequest), ms(oneLimit.cpuMsPerRequest)),
                                QStringLiteral("<= %1 ms").arg(kCpuTargetMs),
                                one.requests > 0 && one.cpuMsPerRequest <= kCpuTargetMs);

            // The first request: straight to the fixture, no relay.
            QList<tEngine> direct;
            for (int i = 0; i < kHosts; ++i)
                direct.append(BenchFixture::enginesAt(hosts.direct()).at(i));
            // Belongs before the latency is raised further down: the fixture still answers at once
            // here.
            const double first = engineFirstReplyMs(direct);
            QString directUrl = urls.first();
            // The same request as the first source's, with the relay's base exchanged for the
            // fixture's.
            directUrl.replace(hosts.bases().first(), hosts.direct());
            const CurlMultiFigures firstLimit =
                runCurlMultiClient({directUrl}, 1, kDefaultHostConnections, 0, 0.2);
            rows.append({scheme, QStringLiteral("start to first reply (no relay)"), ms(first),
                         ms(firstLimit.firstReplyMs), QString()});
            context.targets.add(QStringLiteral("27 hosts: first request after the start"),
                                besideClient(ms(first), ms(firstLimit.firstReplyMs)),
                                QStringLiteral("<= %1 ms").arg(kFirstRequestTargetMs),
                                first >= 0 && first <= kFirstRequestTargetMs);
        }

        // Many threads, the fixture's latency: how close the pool comes to
        // threads ÷ (latency + one round trip).
        const auto measureShare = [&](const QList<tEngine> &shareSources, const QStringList &shareUrls,
                                      int threads, int perHost, const QString &what) {
            // 50 threads at 140 ms per request could make 357 requests per second; 330 reached are
            // a share of 0.92 and meet the target.
            const double ideal = threads * 1000.0 / requestMs;
            const Figures run = engineRun(shareSources, threads, perHost);
            const Figures limit = clientRun(shareUrls, threads, perHost);
            rows.append({scheme, what, fixed(run.rate / ideal, 2), fixed(limit.rate / ideal, 2),
                         QString::number(run.failures)});
            // Both schemes get a row, but the target is set for https alone.
            if (https)
                context.targets.add(QStringLiteral("27 hosts: ") + what + QStringLiteral(", https"),
                                    besideClient(fixed(run.rate / ideal, 2), fixed(limit.rate / ideal, 2)),
                                    QStringLiteral(">= %1").arg(kShareTarget),
                                    run.rate / ideal >= kShareTarget);
        };
        // Holds for the measures below, the window's included; the HTTP/2 fixture is given the
        // same value at its start.
        hosts.setLatency(options.latencyMs);
        for (int threads : options.threads)
            measureShare(sources, urls, threads, kDefaultHostConnections,
                         QStringLiteral("threads ÷ latency, %1 threads").arg(threads));
        // At 4 connections per host, 27 hosts carry 108 requests at a time when each connection
        // takes one, so 200 threads could reach a share of about 0.54. The extra measure lifts
        // that limit.
        if (options.threads.contains(200)) {
            // 27 × 8 connections hold 200 requests at once.
            measureShare(sources, urls, 200, 8, QStringLiteral("threads ÷ latency, 200 threads, 8 per host"));
        }

        // Most real services speak HTTP/2: there the default 4 connections
        // per host carry every request at once as streams.
        if (https && options.threads.contains(200)) {
            // A second set with its own relay and thread beside the first. It ends with this
            // block, before the window is measured.
            Hosts http2;
            QString http2Error;
            if (http2.startHttp2(context, options.latencyMs, &http2Error))
                measureShare(http2.engines(), http2.requestUrls(), 200, kDefaultHostConnections,
                             QStringLiteral("threads ÷ latency, 200 threads, HTTP/2"));
            else
                printNote(QStringLiteral("HTTP/2 skipped: ") + http2Error);
        }

        if (https) {
            // These counts are fixed and do not follow options.threads; each run takes 6.5 s, of
            // which the last 5 are counted for the rate.
            for (int threads : {50, 200}) {
                const WindowFigures w = windowRun(hosts, threads, kWarmSeconds + kCountSeconds);
                const double ideal = threads * 1000.0 / requestMs;
                rows.append({scheme, QStringLiteral("window, %1 threads: longest stall").arg(threads),
                             ms(w.longestGapMs)
                                 + QStringLiteral(" at %1 s, GUI CPU %2")
                                       .arg(fixed(w.longestAt, 2), ms(w.longestCpuMs)),
                             QString(), QString()});
                rows.append({scheme, QStringLiteral("window, %1 threads: the click (start) itself").arg(threads),
                             ms(w.clickMs), QString(), QString()});
                // Stands beside the stall and the click to show how much of them starting threads
                // alone could explain.
                rows.append({scheme, QStringLiteral("%1 new pool threads started from one thread").arg(threads),
                             ms(poolStartMs(threads)), QString(), QString()});
                rows.append({scheme, QStringLiteral("window, %1 threads: click to first reply").arg(threads),
                             ms(w.firstReplyMs), QString(), QString()});
                rows.append({scheme, QStringLiteral("window, %1 threads: threads ÷ latency").arg(threads),
                             fixed(w.rate / ideal, 2), QString(), QString()});
                context.targets.add(QStringLiteral("27 hosts: window stall, https, %1 threads").arg(threads),
                                    ms(w.longestGapMs), QStringLiteral("< %1 ms").arg(kStallTargetMs),
                                    w.longestGapMs < kStallTargetMs);
            }
        }
    }
    // Printed once for both schemes; one that was skipped has a note above and no rows here.
    printTable({QStringLiteral("scheme"), QStringLiteral("figure"), QStringLiteral("lexifold"),
                QStringLiteral("curl-multi"), QStringLiteral("failed")},
               rows);
}

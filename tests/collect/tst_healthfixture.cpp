// Source health and backoff against real replies: every failure kind comes
// from the fixture server through libcurl, while the backoff's clock is the
// test's, so pauses are checked to the millisecond without waiting for them.
#include "fetchtask.h"
#include "httprequest.h"
#include "netoptions.h"
#include "sourcegate.h"
#include "sourcehealth.h"
#include "suggestserver.h"

#include <QUrl>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>
#include <atomic>
#include <curl/curl.h>
#include <mutex>
#include <thread>
#include <vector>

// QTest::addColumn and QFETCH carry values by metatype, so the enums used as table columns have to
// be declared.
Q_DECLARE_METATYPE(FetchOutcome)
Q_DECLARE_METATYPE(SourceStatus)

namespace {

// The backoff's clock; atomic because pool threads read it.
struct FakeClock
{
    std::atomic<qint64> now{7000000};
    SourceBackoff::Clock fn()
    {
        // The returned function keeps a pointer to this object, so the clock has to outlive the
        // SourceHealth built on it; the tests declare it first.
        return [this] { return now.load(); };
    }
    // Moving the clock wakes nobody. A test has to call tryStart() or pump() afterwards for the
    // new time to have an effect.
    void advance(qint64 ms) { now += ms; }
};

// Each task on a thread of its own, so that a source's share is limited by
// the gate alone and never by a small pool.
class ThreadPerTask
{
public:
    // Destroying a std::thread that is still joinable ends the program, so what is left is joined
    // here.
    ~ThreadPerTask() { joinAll(); }
    SourceGate::StartOnPool starter()
    {
        // The lock is needed because jobs are started both from the test's thread and from pool
        // threads whose finished task lets the next one go.
        return [this](std::function<void()> job) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_threads.emplace_back(std::move(job));
        };
    }
    // A thread starts its successors before it ends, so joining batch after
    // batch until none is left catches them all.
    void joinAll()
    {
        for (;;) {
            std::vector<std::thread> batch;
            {
                // The threads are taken out under the lock but joined without it: a running thread
                // may need the lock to start its successor, and joining while holding it would
                // deadlock.
                std::lock_guard<std::mutex> lock(m_mutex);
                batch.swap(m_threads);
            }
            if (batch.empty())
                return;
            for (std::thread &thread : batch)
                thread.join();
        }
    }

private:
    std::mutex m_mutex;
    std::vector<std::thread> m_threads;
};

// Lets every waiting request go and waits for every thread, also when a
// check failed half-way; declared after the gate so it runs before the gate dies.
struct Drain
{
    const SuggestServer &server;
    ThreadPerTask &pool;
    // The mode is changed before joining; in the other order the join would sit out the time
    // limits of requests the server is still holding.
    ~Drain()
    {
        server.control(QStringLiteral("mode=normal"));
        pool.joinAll();
    }
};

// A port on 127.0.0.1 that is bound but not listening: connecting is refused
// and nobody else can take it while the test runs.
class RefusingPort
{
public:
    // Port 0 in the zeroed address lets the system pick a free port, which getsockname() then
    // reads back. If a step fails, port() stays 0, and the test checks for that.
    RefusingPort()
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd >= 0 && ::bind(m_fd, reinterpret_cast<sockaddr *>(&address), length) == 0
            && ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length) == 0)
            m_port = ntohs(address.sin_port);
    }
    ~RefusingPort()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor twice.
    RefusingPort(const RefusingPort &) = delete;
    RefusingPort &operator=(const RefusingPort &) = delete;
    int port() const { return m_port; }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Where a row's request goes: Fixture keeps the engine's URL, the other two have it rewritten in
// eachFailureKind(). The column holds it as an int, as this enum has no metatype declaration.
enum Target { Fixture, ClosedPort, HttpsToPlain };

// These names have to match entries of server.engines(); initTestCase() checks that, and the
// helpers below rely on it.
const QString kProbed = QStringLiteral("360搜索");
const QString kHealthy = QStringLiteral("必应");
// Its empty reply carries the empty-data marker.
const QString kMarked = QStringLiteral("百度新闻");

// Source names and Retry-After dates go into a control query, where commas, spaces and non-ASCII
// text need escaping: "Tue, 15" becomes "Tue%2C%2015".
QString enc(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// One server serves all tests. init() puts it back to normal, setMode() gives one source a fault,
// fetches run either directly through fetchAndRecord() or through a SourceGate, and requestsFor()
// tells what really reached the server. Each test builds its own clock and SourceHealth, so no
// backoff state passes from one to the next.
class TestHealthFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void eachFailureKind_data();
    void eachFailureKind();
    void retryAfterPausesThenOneProbeClears();
    void retryAfterValueSetsThePause_data();
    void retryAfterValueSetsThePause();
    void threeFailuresPauseAndProbesDouble_data();
    void threeFailuresPauseAndProbesDouble();
    void answerClearsTheCount_data();
    void answerClearsTheCount();
    void onlyTheProbeReachesTheServer_data();
    void onlyTheProbeReachesTheServer();
    void hungSourceKeepsToItsShare();

private:
    int indexOf(const QString &name) const;
    // Requests the fixture saw for one source since the last reset.
    int requestsFor(const QString &name) const;
    bool setMode(const QString &mode, const QString &source, const QString &extra = QString()) const;
    FetchContext context(KeywordStore &store) const;
    // One real fetch, recorded the way a fetch task records it; the wall
    // clock for Retry-After dates is the caller's.
    FetchOutcome fetchAndRecord(SourceHealth &health, const QString &name,
                                qint64 wallNowMs = -1, FetchResult *out = nullptr) const;

    SuggestServer server;
    QList<tEngine> engines;
};

void TestHealthFixture::initTestCase()
{
    qRegisterMetaType<FetchOutcome>();
    QString error;
    QVERIFY2(server.start({}, &error), qPrintable(error));
    // Read after start(), because the URLs contain the address the server is running at.
    engines = server.engines();
    // Here every source is one host (the fixture's address and port), so
    // the per-host connection limit would let one source's hung requests
    // hold up the others', which sources on hosts of their own never do.
    HttpRequest::setHostConnections(kMaxHostConnections);
    // Stops here if a name is unknown; otherwise indexOf() would return -1 and the helpers would
    // index the engine list with it.
    for (const QString &name : {kProbed, kHealthy, kMarked})
        QVERIFY2(indexOf(name) >= 0, qPrintable(name));
}

void TestHealthFixture::init()
{
    // Runs before each data row too and sets back what an earlier row changed. Later checks build
    // on these values: count=2 and foreign=1 give a fetch of "ab" three new words, and
    // retry_after=120 is the pause expected in the 429 row.
    QVERIFY(server.control(
        "mode=normal&latency_ms=0&count=2&foreign=1&fault_source=&retry_after=120"));
    server.resetRequests();
}

void TestHealthFixture::cleanup()
{
    // Releases anything still hanging at the server.
    QVERIFY(server.control("mode=normal&fault_source="));
}

// The position in this list is also the source number handed to SourceHealth, SourceBackoff and
// SourceGate. Gives -1 for an unknown name.
int TestHealthFixture::indexOf(const QString &name) const
{
    for (int i = 0; i < engines.size(); ++i)
        if (engines[i].name == name)
            return i;
    return -1;
}

int TestHealthFixture::requestsFor(const QString &name) const
{
    const QString path = QUrl(engines[indexOf(name)].url).path();
    // The '?' closes the path, so a source whose path merely begins with this one isn't counted.
    const QString prefix = QStringLiteral("GET ") + path + QLatin1Char('?');
    int count = 0;
    for (const QString &line : server.requestLines())
        count += line.startsWith(prefix) ? 1 : 0;
    return count;
}

// The fault applies to the named source while the others go on answering. The name is encoded
// here, but extra is appended as it is, so the caller has to encode its value.
bool TestHealthFixture::setMode(const QString &mode, const QString &source,
                                const QString &extra) const
{
    QString query = QStringLiteral("mode=%1&fault_source=%2").arg(mode, enc(source));
    if (!extra.isEmpty())
        query += QLatin1Char('&') + extra;
    return server.control(query);
}

FetchContext TestHealthFixture::context(KeywordStore &store) const
{
    FetchContext ctx;
    ctx.runId = store.runId();
    ctx.net.timeoutSeconds = 20;
    // A request the server holds or hangs has to stay open while a test makes its checks; a short
    // stall limit could turn it into a time-out in the middle of them.
    ctx.net.stallTimeoutSeconds = 15;
    return ctx;
}

// Runs on the caller's thread and doesn't ask the backoff whether the source may start. Tests that
// play a probe therefore call tryStart() before it and taskEnded() after it themselves.
FetchOutcome TestHealthFixture::fetchAndRecord(SourceHealth &health, const QString &name,
                                               qint64 wallNowMs, FetchResult *out) const
{
    // A new store for each call, so a repeated fetch finds its words new again and results don't
    // depend on earlier ones.
    KeywordStore store;
    store.reset({"ab"});
    const int source = indexOf(name);
    const FetchResult result = fetchSuggestions(engines[source], "ab", store, context(store));
    const FetchOutcome outcome = outcomeOf(result);
    // A negative value means the real time. It matters for Retry-After dates; the pause that
    // follows is measured on the health object's own clock.
    const qint64 wallNow = wallNowMs >= 0 ? wallNowMs : QDateTime::currentMSecsSinceEpoch();
    health.record(source, outcome, result.elapsedMs, result.added,
                  retryAfterMsOf(result, wallNow));
    if (out)
        *out = result;
    return outcome;
}

void TestHealthFixture::eachFailureKind_data()
{
    using O = FetchOutcome;
    using S = SourceStatus;
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("target");
    QTest::addColumn<QString>("source");
    QTest::addColumn<FetchOutcome>("expected");
    // 0 is CURLE_OK: the transfer itself worked, and what went wrong, if anything, is in the HTTP
    // status or the body.
    QTest::addColumn<int>("curlCode");
    QTest::addColumn<int>("httpStatus");
    // Request lines logged by the fixture: 0 where the connection never got as far as a request,
    // 11 where redirects were followed.
    QTest::addColumn<int>("seenByFixture");
    QTest::addColumn<SourceStatus>("status");

    const QString p = kProbed;
    // A single failure without a named pause marks the source as Failing but doesn't rest it; that
    // takes three in a row.
    QTest::newRow("403") << "forbidden" << int(Fixture) << p << O::Http403 << 0 << 403 << 1 << S::Failing;
    // The fixture's default Retry-After (120 s) pauses the source at once.
    QTest::newRow("429") << "throttle" << int(Fixture) << p << O::Http429 << 0 << 429 << 1 << S::Paused;
    QTest::newRow("500") << "error" << int(Fixture) << p << O::Http5xx << 0 << 500 << 1 << S::Failing;
    QTest::newRow("410") << "gone" << int(Fixture) << p << O::Http4xx << 0 << 410 << 1 << S::Failing;
    // The size cap stops the write callback, which libcurl reports as a write error.
    QTest::newRow("endless") << "endless" << int(Fixture) << p << O::TooBig
                             << int(CURLE_WRITE_ERROR) << 200 << 1 << S::Failing;
    QTest::newRow("50 MB") << "big" << int(Fixture) << p << O::TooBig
                           << int(CURLE_WRITE_ERROR) << 200 << 1 << S::Failing;
    // A reset after part of a Content-Length body: a receive error, not a
    // short but complete reply.
    QTest::newRow("reset mid-body") << "reset" << int(Fixture) << p << O::NetworkOther
                                    << int(CURLE_RECV_ERROR) << 200 << 1 << S::Failing;
    // Redirects are followed up to the limit: the first request and ten
    // more, then libcurl gives up. No final reply came, so it is a transfer
    // error and not an answer of 3xx.
    QTest::newRow("redirect loop") << "loop" << int(Fixture) << p << O::NetworkOther
                                   << int(CURLE_TOO_MANY_REDIRECTS) << 302 << 11 << S::Failing;
    // Counted as a failure kind, but it neither marks nor rests the source:
    // most services answer "nothing found" without the marker.
    QTest::newRow("200, nothing fits") << "nomatch" << int(Fixture) << p << O::NoMatch << 0 << 200
                                       << 1 << S::Healthy;
    // Uses kMarked because this outcome needs a source with a marker. For one without it, a reply
    // with no suggestions is NoMatch, as in the row above.
    QTest::newRow("empty marker") << "empty" << int(Fixture) << kMarked << O::Empty << 0 << 200
                                  << 1 << S::Healthy;
    QTest::newRow("normal") << "normal" << int(Fixture) << p << O::Ok << 0 << 200 << 1 << S::Healthy;
    // The stall time-out (1 s), not the whole one (3 s), ends it.
    QTest::newRow("hang") << "hang" << int(Fixture) << p << O::Timeout
                          << int(CURLE_OPERATION_TIMEDOUT) << 0 << 1 << S::Failing;
    // The server is in normal mode; the failure comes from the rewritten URL alone, and the
    // fixture sees nothing.
    QTest::newRow("refused") << "normal" << int(ClosedPort) << p << O::ConnectFailed
                             << int(CURLE_COULDNT_CONNECT) << 0 << 0 << S::Failing;
    // The plain server answers the ClientHello with an HTTP 400 text, which
    // is no TLS record: the handshake fails and no request line is logged.
    QTest::newRow("https to plain") << "normal" << int(HttpsToPlain) << p << O::Tls
                                    << int(CURLE_SSL_CONNECT_ERROR) << 0 << 0 << S::Failing;
}

void TestHealthFixture::eachFailureKind()
{
    QFETCH(QString, mode);
    QFETCH(int, target);
    QFETCH(QString, source);
    QFETCH(FetchOutcome, expected);
    QFETCH(int, curlCode);
    QFETCH(int, httpStatus);
    QFETCH(int, seenByFixture);
    QFETCH(SourceStatus, status);

    QVERIFY(setMode(mode, source));
    const int index = indexOf(source);
    tEngine engine = engines[index];
    // Lives until the end of the test, so the port stays taken during the fetch.
    RefusingPort refusing;
    if (target == ClosedPort) {
        QVERIFY(refusing.port() > 0);
        // Only the base address is swapped, so path and query stay those of the real source.
        engine.url.replace(server.baseUrl(), QStringLiteral("http://127.0.0.1:%1").arg(refusing.port()));
    } else if (target == HttpsToPlain) {
        engine.url.replace(QStringLiteral("http://"), QStringLiteral("https://"));
    }
    // replace() leaves the URL unchanged if it finds nothing, and the row would then quietly test
    // the normal server. This check catches that.
    QVERIFY(engine.url != engines[index].url || target == Fixture);

    FakeClock clock;
    SourceHealth health(clock.fn());
    KeywordStore store;
    store.reset({"ab"});
    FetchContext ctx;
    ctx.runId = store.runId();
    // The limits are kept apart, 1 s for a stall, 2 s to connect and 3 s in total, so the elapsed
    // time of the "hang" row tells which one ended it.
    ctx.net.timeoutSeconds = 3;
    ctx.net.stallTimeoutSeconds = 1;
    ctx.net.connectTimeoutSeconds = 2;
    // Doesn't use fetchAndRecord(), because the row needs its own URL and time limits.
    const FetchResult result = fetchSuggestions(engine, "ab", store, ctx);
    const FetchOutcome outcome = outcomeOf(result);
    health.record(index, outcome, result.elapsedMs, result.added,
                  retryAfterMsOf(result, QDateTime::currentMSecsSinceEpoch()));

    const QString seen = QStringLiteral("outcome %1 curl %2 http %3 failure '%4' %5 ms")
                             .arg(int(outcome))
                             .arg(result.curlCode)
                             .arg(result.httpStatus)
                             .arg(result.failure)
                             .arg(result.elapsedMs);
    QVERIFY2(outcome == expected, qPrintable(seen));
    QVERIFY2(result.curlCode == curlCode, qPrintable(seen));
    QVERIFY2(result.httpStatus == httpStatus, qPrintable(seen));
    QCOMPARE(requestsFor(source), seenByFixture);
    // Between the 1 s stall limit, with 100 ms of tolerance, and the 3 s total limit.
    if (mode == "hang")
        QVERIFY2(result.elapsedMs >= 900 && result.elapsedMs < 2900, qPrintable(seen));
    // Only an answer with suggestions adds words: here "ab"'s three.
    QCOMPARE(result.added, expected == FetchOutcome::Ok ? 3 : 0);
    // The seed and its three new words, or the seed alone.
    QCOMPARE(store.size(), expected == FetchOutcome::Ok ? 4 : 1);

    const bool failed = isFailure(expected);
    const SourceSnapshot snap = health.snapshot(index);
    // After one recorded fetch the figures of the run and the totals have to agree; they part at
    // beginRun() below.
    for (const SourceFigures &figures : {snap.run, snap.total}) {
        QCOMPARE(figures.requests, 1);
        QCOMPARE(figures.failures, failed ? 1 : 0);
        QCOMPARE(figures.withSuggestions, expected == FetchOutcome::Ok ? 1 : 0);
        QCOMPARE(figures.empty, expected == FetchOutcome::Empty ? 1 : 0);
        QCOMPARE(figures.cancelled, 0);
        QCOMPARE(figures.count(expected), 1);
        // Adds up all outcome counters: the fetch was counted under its own kind and under no
        // other.
        QCOMPARE(std::accumulate(figures.byOutcome.begin(), figures.byOutcome.end(), 0), 1);
        QCOMPARE(figures.newWords, qint64(result.added));
        // Only replies of the server itself say how fast it answers.
        QCOMPARE(figures.medianReplyMs, isTimedReply(expected) ? result.elapsedMs : qint64(-1));
    }
    QCOMPARE(snap.status, status);
    // isServerFailure() is narrower than isFailure(): NoMatch raises the failure figure above but
    // leaves this count at 0.
    QCOMPARE(snap.consecutiveFailures, isServerFailure(expected) ? 1 : 0);
    // The 120 s of the fixture's header in milliseconds. The test clock has not moved since the
    // fetch, so the value is exact.
    QCOMPARE(snap.pauseRemainingMs, expected == FetchOutcome::Http429 ? qint64(120000) : qint64(0));
    const QString summary = health.failureSummary(index);
    QCOMPARE(summary, failed ? outcomeLabel(expected) + QStringLiteral(" 1 次") : QString());
    // Neither the other sources nor the figures of a fresh run are touched.
    QCOMPARE(health.snapshot(index + 1).run.requests, 0);
    // Clears the run's figures and keeps the totals, as the next two checks show.
    health.beginRun();
    QCOMPARE(health.snapshot(index).run.requests, 0);
    QCOMPARE(health.snapshot(index).total.requests, 1);
}

void TestHealthFixture::retryAfterPausesThenOneProbeClears()
{
    // Seven seconds replace the 120 that init() set.
    QVERIFY(setMode("throttle", kProbed, "retry_after=7"));
    FakeClock clock;
    SourceHealth health(clock.fn());
    SourceBackoff &backoff = health.backoff();
    const int source = indexOf(kProbed);

    FetchResult result;
    QCOMPARE(fetchAndRecord(health, kProbed, -1, &result), FetchOutcome::Http429);
    QCOMPARE(result.retryAfter, QByteArray("7"));
    QCOMPARE(backoff.pauseRemainingMs(source), qint64(7000));
    QVERIFY(!backoff.canStart(source));
    QCOMPARE(health.snapshot(source).status, SourceStatus::Paused);
    // One 429 is enough when the server names the pause: no three in a row.
    QCOMPARE(backoff.consecutiveFailures(source), 1);
    // Other sources are not held back.
    QVERIFY(backoff.canStart(indexOf(kHealthy)));

    // One millisecond short of the 7000: the source is still held, and the last millisecond
    // decides.
    clock.advance(6999);
    QCOMPARE(backoff.pauseRemainingMs(source), qint64(1));
    QVERIFY(!backoff.canStart(source));
    QVERIFY(!backoff.tryStart(source).start);

    clock.advance(1);
    QCOMPARE(backoff.pauseRemainingMs(source), qint64(0));
    QVERIFY(backoff.canStart(source));
    // canStart() merely asks, so it could be called just before without using anything up.
    // tryStart() claims the probe, and a nonzero probeId marks the start as one.
    const SourceBackoff::StartDecision probe = backoff.tryStart(source);
    QVERIFY(probe.start);
    QVERIFY(probe.probeId != 0);
    // One probe at a time.
    QVERIFY(!backoff.canStart(source));
    QVERIFY(!backoff.tryStart(source).start);
    // The pause is over but its probe hasn't answered, so the source is no longer Paused and not
    // yet well.
    QCOMPARE(health.snapshot(source).status, SourceStatus::Failing);

    QVERIFY(setMode("normal", kProbed));
    // Time passes while the probe is out; it shows up in the length of the Resumed event below.
    clock.advance(250);
    QCOMPARE(fetchAndRecord(health, kProbed), FetchOutcome::Ok);
    // Follows the recording of the result and hands back the id from tryStart(), so the backoff
    // knows which start has ended.
    backoff.taskEnded(source, probe.probeId);
    QVERIFY(!backoff.isHeld(source));
    QVERIFY(backoff.canStart(source));
    QCOMPARE(backoff.consecutiveFailures(source), 0);
    // No longer held; the 429 still counts among the recent replies.
    QCOMPARE(health.snapshot(source).status, SourceStatus::Degraded);
    // Once the source is free again, a start is an ordinary one with probe id 0.
    const SourceBackoff::StartDecision free = backoff.tryStart(source);
    QVERIFY(free.start);
    QCOMPARE(free.probeId, quint64(0));

    const std::vector<BackoffEvent> events = health.takeEvents();
    // The refused tryStart() calls left no event.
    QCOMPARE(int(events.size()), 3);
    QCOMPARE(events[0].kind, BackoffEvent::Paused);
    QCOMPARE(events[0].durationMs, qint64(7000));
    QVERIFY2(events[0].reason.contains(QStringLiteral("HTTP 429")), qPrintable(events[0].reason));
    QCOMPARE(events[1].kind, BackoffEvent::Probe);
    QCOMPARE(events[2].kind, BackoffEvent::Resumed);
    // Counted from the start of the pause to the probe's answer: 6999 + 1 + 250 ms.
    QCOMPARE(events[2].durationMs, qint64(7250));
    for (const BackoffEvent &event : events)
        QCOMPARE(event.source, source);
    // The 429 and the probe's fetch. tryStart() itself sends nothing.
    QCOMPARE(requestsFor(kProbed), 2);
}

void TestHealthFixture::retryAfterValueSetsThePause_data()
{
    QTest::addColumn<QString>("retryAfter");
    QTest::addColumn<qint64>("wallNowMs");
    QTest::addColumn<qint64>("pauseMs"); // 0: a plain failure, no pause

    // The instant that the date rows name. Seen from 90 s earlier, each of the three date forms
    // has to give a pause of 90000 ms.
    const qint64 at = QDateTime(QDate(2030, 1, 15), QTime(10, 20, 30), Qt::UTC).toMSecsSinceEpoch();
    const qint64 before = at - 90000;
    QTest::newRow("seconds") << "7" << before << qint64(7000);
    QTest::newRow("IMF date") << "Tue, 15 Jan 2030 10:20:30 GMT" << before << qint64(90000);
    // This form has a two-digit year, so "30" has to be read as 2030.
    QTest::newRow("RFC 850 date") << "Tuesday, 15-Jan-30 10:20:30 GMT" << before << qint64(90000);
    QTest::newRow("asctime date") << "Tue Jan 15 10:20:30 2030" << before << qint64(90000);
    // Twenty minutes are 1200000 ms, twice the cap of 600000.
    QTest::newRow("date 20 min ahead, capped") << "Tue, 15 Jan 2030 10:20:30 GMT"
                                               << at - 20 * 60000 << qint64(600000);
    QTest::newRow("an hour, capped") << "3600" << before << qint64(600000);
    // Here the wall clock is five seconds past the date, so no waiting time is left.
    QTest::newRow("date passed") << "Tue, 15 Jan 2030 10:20:30 GMT" << at + 5000 << qint64(0);
    QTest::newRow("zero") << "0" << before << qint64(0);
    QTest::newRow("garbage") << "soon" << before << qint64(0);
}

void TestHealthFixture::retryAfterValueSetsThePause()
{
    QFETCH(QString, retryAfter);
    QFETCH(qint64, wallNowMs);
    QFETCH(qint64, pauseMs);
    // The fixture sends the value verbatim.
    QVERIFY(setMode("throttle", kProbed, "retry_after=" + enc(retryAfter)));
    FakeClock clock;
    SourceHealth health(clock.fn());
    const int source = indexOf(kProbed);

    FetchResult result;
    QCOMPARE(fetchAndRecord(health, kProbed, wallNowMs, &result), FetchOutcome::Http429);
    QCOMPARE(QString::fromLatin1(result.retryAfter), retryAfter);
    QCOMPARE(health.backoff().pauseRemainingMs(source), pauseMs);
    QCOMPARE(health.backoff().canStart(source), pauseMs == 0);
    QCOMPARE(health.snapshot(source).status, pauseMs ? SourceStatus::Paused : SourceStatus::Failing);
    // Tests both sides of the end of the pause: refused with one millisecond to go, allowed at
    // zero.
    if (pauseMs) {
        clock.advance(pauseMs - 1);
        QVERIFY(!health.backoff().canStart(source));
        clock.advance(1);
        QVERIFY(health.backoff().canStart(source));
    } else {
        // Without a usable pause it counts like any failure: two more rest the source.
        QCOMPARE(fetchAndRecord(health, kProbed, wallNowMs), FetchOutcome::Http429);
        // Two failures in a row don't hold the source yet; the third one below does.
        QVERIFY(health.backoff().canStart(source));
        QCOMPARE(fetchAndRecord(health, kProbed, wallNowMs), FetchOutcome::Http429);
        QCOMPARE(health.backoff().pauseRemainingMs(source), SourceBackoff::kFirstPauseMs);
    }
}

void TestHealthFixture::threeFailuresPauseAndProbesDouble_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<FetchOutcome>("failure");
    // Different kinds of server failure, which all have to lead to the same pauses.
    QTest::newRow("500") << "error" << FetchOutcome::Http5xx;
    QTest::newRow("403") << "forbidden" << FetchOutcome::Http403;
    QTest::newRow("410") << "gone" << FetchOutcome::Http4xx;
    QTest::newRow("reset") << "reset" << FetchOutcome::NetworkOther;
}

void TestHealthFixture::threeFailuresPauseAndProbesDouble()
{
    QFETCH(QString, mode);
    QFETCH(FetchOutcome, failure);
    QVERIFY(setMode(mode, kProbed));
    FakeClock clock;
    SourceHealth health(clock.fn());
    SourceBackoff &backoff = health.backoff();
    const int source = indexOf(kProbed);

    // The first two failures are counted and change the status, but the source may still start.
    for (int i = 1; i <= 2; ++i) {
        QCOMPARE(fetchAndRecord(health, kProbed), failure);
        QCOMPARE(backoff.consecutiveFailures(source), i);
        QVERIFY(backoff.canStart(source));
        QCOMPARE(health.snapshot(source).status, SourceStatus::Failing);
    }
    QCOMPARE(fetchAndRecord(health, kProbed), failure);
    // The third failure in a row sets the first pause of 30 s.
    QCOMPARE(backoff.pauseRemainingMs(source), qint64(30000));
    QVERIFY(!backoff.canStart(source));

    // Each failed probe doubles the pause.
    qint64 held = 0;
    // With 30000 the probe fails and the next pause is 60000; with 60000 it becomes 120000. held
    // adds up the time since the source was first paused.
    for (const qint64 pause : {qint64(30000), qint64(60000)}) {
        clock.advance(pause - 1);
        QVERIFY(!backoff.tryStart(source).start);
        clock.advance(1);
        held += pause;
        const SourceBackoff::StartDecision probe = backoff.tryStart(source);
        QVERIFY(probe.start && probe.probeId != 0);
        // The probe is still out, so a second start is refused even though the pause has ended.
        QVERIFY(!backoff.tryStart(source).start);
        QCOMPARE(fetchAndRecord(health, kProbed), failure);
        backoff.taskEnded(source, probe.probeId);
        QCOMPARE(backoff.pauseRemainingMs(source), 2 * pause);
        QCOMPARE(backoff.lastPauseMs(source), 2 * pause);
        QVERIFY(!backoff.canStart(source));
    }

    // The second failed probe left a pause of 120 s, which brings held to 30000 + 60000 + 120000 =
    // 210000 ms.
    clock.advance(120000);
    held += 120000;
    const SourceBackoff::StartDecision probe = backoff.tryStart(source);
    QVERIFY(probe.start && probe.probeId != 0);
    QVERIFY(setMode("normal", kProbed));
    QCOMPARE(fetchAndRecord(health, kProbed), FetchOutcome::Ok);
    backoff.taskEnded(source, probe.probeId);
    QVERIFY(!backoff.isHeld(source));
    QCOMPARE(backoff.consecutiveFailures(source), 0);

    const std::vector<BackoffEvent> events = health.takeEvents();
    // A Paused event carries its own length, a Probe event 0, and Resumed the whole time held, not
    // just the last pause. The clock stands still during the fetches, so the sums are exact.
    const std::vector<std::pair<BackoffEvent::Kind, qint64>> want = {
        {BackoffEvent::Paused, 30000}, {BackoffEvent::Probe, 0},     {BackoffEvent::Paused, 60000},
        {BackoffEvent::Probe, 0},      {BackoffEvent::Paused, 120000}, {BackoffEvent::Probe, 0},
        {BackoffEvent::Resumed, held}};
    QCOMPARE(int(events.size()), int(want.size()));
    for (size_t i = 0; i < want.size(); ++i) {
        QCOMPARE(events[i].kind, want[i].first);
        QCOMPARE(events[i].durationMs, want[i].second);
    }

    const SourceFigures run = health.snapshot(source).run;
    // Three failures, two failed probes and the probe that answered.
    QCOMPARE(run.requests, 6);
    QCOMPARE(run.failures, 5);
    QCOMPARE(run.count(failure), 5);
    QCOMPARE(run.withSuggestions, 1);
    QCOMPARE(requestsFor(kProbed), 6);
}

void TestHealthFixture::answerClearsTheCount_data()
{
    QTest::addColumn<QString>("answerMode");
    QTest::addColumn<FetchOutcome>("answer");
    QTest::newRow("suggestions") << "normal" << FetchOutcome::Ok;
    QTest::newRow("empty answer") << "empty" << FetchOutcome::Empty;
}

void TestHealthFixture::answerClearsTheCount()
{
    QFETCH(QString, answerMode);
    QFETCH(FetchOutcome, answer);
    FakeClock clock;
    SourceHealth health(clock.fn());
    SourceBackoff &backoff = health.backoff();
    // Both rows use the source with the marker, because the empty answer needs it.
    const int source = indexOf(kMarked);

    QVERIFY(setMode("error", kMarked));
    QCOMPARE(fetchAndRecord(health, kMarked), FetchOutcome::Http5xx);
    QCOMPARE(fetchAndRecord(health, kMarked), FetchOutcome::Http5xx);
    QVERIFY(setMode(answerMode, kMarked));
    QCOMPARE(fetchAndRecord(health, kMarked), answer);
    QCOMPARE(backoff.consecutiveFailures(source), 0);
    QVERIFY(setMode("error", kMarked));
    QCOMPARE(fetchAndRecord(health, kMarked), FetchOutcome::Http5xx);
    QCOMPARE(fetchAndRecord(health, kMarked), FetchOutcome::Http5xx);
    // Two failures, an answer, then two more. Had the answer not cleared the count, it would be 4
    // and the source would be resting.
    QCOMPARE(backoff.consecutiveFailures(source), 2);
    QVERIFY(!backoff.isHeld(source));
    QVERIFY(backoff.canStart(source));
    QVERIFY(health.takeEvents().empty());
    const SourceSnapshot snap = health.snapshot(source);
    QCOMPARE(snap.run.failures, 4);
    QCOMPARE(snap.run.requests, 5);
    QCOMPARE(snap.status, SourceStatus::Failing);

    // The count goes on from the answer: one more failure is the third in a row.
    QCOMPARE(fetchAndRecord(health, kMarked), FetchOutcome::Http5xx);
    QCOMPARE(backoff.pauseRemainingMs(source), qint64(30000));
    // Two failures, the answer, two failures and the one that completed the three.
    QCOMPARE(requestsFor(kMarked), 6);
}

void TestHealthFixture::onlyTheProbeReachesTheServer_data()
{
    QTest::addColumn<QString>("probeAnswer");
    QTest::newRow("probe answers") << "normal";
    QTest::newRow("probe fails") << "error";
}

void TestHealthFixture::onlyTheProbeReachesTheServer()
{
    QFETCH(QString, probeAnswer);
    const int source = indexOf(kProbed);
    const tEngine engine = engines[source];

    FakeClock clock;
    SourceHealth health(clock.fn());
    std::mutex outcomesLock;
    std::vector<FetchOutcome> outcomes;
    KeywordStore store;
    store.reset({"ab"});
    ThreadPerTask pool;
    // With the backoff given to it, the gate itself asks before a start and reports when a task
    // ends, so this test makes no tryStart() or taskEnded() calls.
    SourceGate gate(pool.starter(), &health.backoff());
    Drain drain{server, pool};

    const FetchContext ctx = context(store);
    auto task = [&] {
        const FetchResult result = fetchSuggestions(engine, "ab", store, ctx);
        const FetchOutcome outcome = outcomeOf(result);
        health.record(source, outcome, result.elapsedMs, result.added,
                      retryAfterMsOf(result, QDateTime::currentMSecsSinceEpoch()));
        // The outcome is added after health.record(), so once finishedCount() reaches a number,
        // that many results are already in the health figures.
        std::lock_guard<std::mutex> lock(outcomesLock);
        outcomes.push_back(outcome);
    };
    auto finishedCount = [&] {
        std::lock_guard<std::mutex> lock(outcomesLock);
        return int(outcomes.size());
    };

    // Three failures rest the source.
    QVERIFY(setMode("error", kProbed));
    for (int i = 0; i < 3; ++i)
        gate.submit(source, task);
    QTRY_COMPARE_WITH_TIMEOUT(finishedCount(), 3, 10000);
    // A task adds its outcome while it still runs, before the gate can note its end, so the gate
    // is waited for separately.
    QTRY_COMPARE_WITH_TIMEOUT(gate.totalInFlight(), 0, 5000);
    QCOMPARE(health.backoff().pauseRemainingMs(source), qint64(30000));

    // Tasks for a resting source wait in the gate, not at the server.
    for (int i = 0; i < 4; ++i)
        gate.submit(source, task);
    // Even an explicit pump must start nothing while the pause lasts.
    gate.pump();
    QCOMPARE(gate.queued(source), 4);
    QCOMPARE(gate.inFlight(source), 0);
    QCOMPARE(requestsFor(kProbed), 3);

    // The pause ends; the server holds the probe until the test lets it answer.
    QVERIFY(setMode("hold", kProbed));
    // The gate doesn't notice the new time by itself, so pump() has to follow.
    clock.advance(30000);
    gate.pump();
    QTRY_COMPARE_WITH_TIMEOUT(requestsFor(kProbed), 4, 5000);
    // Repeated pumps and a quarter of a second of real time give a wrongly started task the chance
    // to show up at the server.
    for (int i = 0; i < 5; ++i) {
        gate.pump();
        QTest::qWait(50);
    }
    QCOMPARE(requestsFor(kProbed), 4);
    QCOMPARE(gate.inFlight(source), 1);
    // Of the four waiting tasks one is the probe and three are still queued.
    QCOMPARE(gate.queued(source), 3);

    QVERIFY(setMode(probeAnswer, kProbed));
    if (probeAnswer == "error") {
        QTRY_COMPARE_WITH_TIMEOUT(finishedCount(), 4, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(gate.inFlight(source), 0, 5000);
        // The failed probe doubled the 30 s, so the pump below finds the source resting again.
        QCOMPARE(health.backoff().pauseRemainingMs(source), qint64(60000));
        gate.pump();
        QCOMPARE(gate.queued(source), 3);
        QCOMPARE(requestsFor(kProbed), 4);
        // The next pause ends the same way: one probe, and this one answers.
        QVERIFY(setMode("normal", kProbed));
        clock.advance(60000);
        gate.pump();
    }
    // The tasks left in the queue start without another pump: the answered probe frees the source,
    // and the gate goes on by itself. Seven are the first three and the four that waited.
    QTRY_COMPARE_WITH_TIMEOUT(finishedCount(), 7, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(gate.totalInFlight(), 0, 5000);
    QCOMPARE(gate.queued(source), 0);
    QCOMPARE(requestsFor(kProbed), 7);
    QVERIFY(!health.backoff().isHeld(source));

    {
        std::lock_guard<std::mutex> lock(outcomesLock);
        // The probe runs alone and the rest follow its answer, so failures come first in the list:
        // the first three, and the probe too if it was told to fail.
        const int failures = probeAnswer == "error" ? 4 : 3;
        for (int i = 0; i < 7; ++i)
            QCOMPARE(outcomes[size_t(i)], i < failures ? FetchOutcome::Http5xx : FetchOutcome::Ok);
    }
    std::vector<BackoffEvent::Kind> kinds;
    for (const BackoffEvent &event : health.takeEvents())
        kinds.push_back(event.kind);
    std::vector<BackoffEvent::Kind> want = {BackoffEvent::Paused, BackoffEvent::Probe};
    if (probeAnswer == "error")
        want.insert(want.end(), {BackoffEvent::Paused, BackoffEvent::Probe});
    want.push_back(BackoffEvent::Resumed);
    QVERIFY(kinds == want);
}

void TestHealthFixture::hungSourceKeepsToItsShare()
{
    const int hung = indexOf(kProbed);
    const int healthy = indexOf(kHealthy);
    constexpr int kTasks = 10;

    FakeClock clock;
    SourceHealth health(clock.fn());
    KeywordStore store;
    store.reset({"ab"});
    std::atomic<int> running[2] = {{0}, {0}};
    std::atomic<int> mostRunning[2] = {{0}, {0}};
    std::atomic<int> done[2] = {{0}, {0}};
    ThreadPerTask pool;
    // No backoff is passed, so failures don't hold tasks back here and the limit on running tasks
    // is tested alone. The four broken requests at the end would otherwise be enough to rest the
    // source.
    SourceGate gate(pool.starter());
    Drain drain{server, pool};
    gate.setLimit(4, 2);
    QCOMPARE(gate.limit(), 4);

    const FetchContext ctx = context(store);
    auto taskFor = [&](int source, int slot) {
        // source and slot are copied because they are parameters of taskFor and gone when the task
        // runs.
        return [&, source, slot] {
            const int now = ++running[slot];
            int most = mostRunning[slot];
            // Raises the maximum without a lock. If another thread changed it in between, the
            // exchange fails and loads the new value into most, and the loop ends once that is no
            // lower than now.
            while (now > most && !mostRunning[slot].compare_exchange_weak(most, now)) {
            }
            const FetchResult result = fetchSuggestions(engines[source], "ab", store, ctx);
            health.record(source, outcomeOf(result), result.elapsedMs, result.added);
            --running[slot];
            ++done[slot];
        };
    };

    QVERIFY(setMode("hang", kProbed));
    for (int i = 0; i < kTasks; ++i) {
        // The two sources take turns, with the hung one first, so its tasks are ahead of the
        // healthy ones at every step.
        gate.submit(hung, taskFor(hung, 0));
        gate.submit(healthy, taskFor(healthy, 1));
        QVERIFY(gate.inFlight(hung) <= 4);
    }
    QTRY_COMPARE_WITH_TIMEOUT(done[1].load(), kTasks, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(requestsFor(kProbed), 4, 5000);
    // Gives further hung tasks time to start if the limit didn't hold.
    for (int i = 0; i < 5; ++i) {
        gate.pump();
        QTest::qWait(50);
    }
    QCOMPARE(requestsFor(kProbed), 4);
    QCOMPARE(requestsFor(kHealthy), kTasks);
    QCOMPARE(gate.inFlight(hung), 4);
    QCOMPARE(gate.queued(hung), kTasks - 4);
    QCOMPARE(gate.inFlight(healthy), 0);
    QCOMPARE(done[0].load(), 0);
    QCOMPARE(mostRunning[0].load(), 4);
    // An upper bound only: quick answers may never overlap as far as four at once.
    QVERIFY(mostRunning[1] <= 4);
    QCOMPARE(health.snapshot(healthy).run.withSuggestions, kTasks);

    // Released hung requests are closed without a reply; the rest answer.
    QVERIFY(setMode("normal", kProbed));
    QTRY_COMPARE_WITH_TIMEOUT(done[0].load(), kTasks, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(gate.totalInFlight(), 0, 5000);
    QCOMPARE(gate.totalQueued(), 0);
    // Still 4 after the queue has emptied, so the limit also held while finished tasks were being
    // replaced.
    QCOMPARE(mostRunning[0].load(), 4);
    QCOMPARE(requestsFor(kProbed), kTasks);
    const SourceFigures figures = health.snapshot(hung).run;
    QCOMPARE(figures.requests, kTasks);
    // The four requests that hung are closed without a reply, and the six that had waited in the
    // gate are answered normally.
    QCOMPARE(figures.count(FetchOutcome::NetworkOther), 4);
    QCOMPARE(figures.withSuggestions, kTasks - 4);
}

QTEST_GUILESS_MAIN(TestHealthFixture)
#include "tst_healthfixture.moc"

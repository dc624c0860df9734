// Connections kept between requests: how many a run of requests opens with
// reuse on and off, plain and over TLS; that an abandoned transfer never
// hands its connection to the next request; and that the bytes sent do not
// depend on reuse. Sharing across threads is in tst_httpsharedconnections.
// Meant to be run under ThreadSanitizer as well.

#include "connreply.h"
#include "httpfixture.h"
#include "httprequest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <set>
#include <thread>
#include <vector>

namespace {

// Connections open at the server, the asking one not counted; -1 on failure.
int openConnections(const HttpFixture &server, const QString &caInfo)
{
    HttpRequest request;
    request.setCaInfo(caInfo);
    const QByteArray body = request.get(server.url(QStringLiteral("/stats")));
    // A failed request gives -1, which matches no real count, so waitForOpenConnections keeps
    // asking instead of taking the failure for zero connections.
    return request.curlCode() == CURLE_OK ? fieldOf(body, "open") : -1;
}

// Closing is seen by the server a moment after the client does it.
int waitForOpenConnections(const HttpFixture &server, const QString &caInfo, int expected)
{
    QElapsedTimer clock;
    clock.start();
    int open = openConnections(server, caInfo);
    // Asks again about every 20 ms for up to 5 seconds. On time-out the last count is returned, so
    // the caller's comparison fails and shows the number actually seen.
    while (open != expected && clock.elapsed() < 5000) {
        QThread::msleep(20);
        open = openConnections(server, caInfo);
    }
    return open;
}

// CPU time of the whole process, all threads together. Time spent waiting for the network does not
// count, so the figures reflect work done and not latency. One second and 500,000,000 ns give
// 1500.0.
double processCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

// libcurl's built-in CA bundle, empty when it names none.
QString platformCaBundle()
{
    CURL *handle = curl_easy_init();
    char *path = nullptr;
    QString bundle;
    // The path belongs to the handle, so it is copied into a QString before the cleanup below.
    // libcurl may report success and still leave the pointer null, which is why it is tested last.
    if (handle && curl_easy_getinfo(handle, CURLINFO_CAINFO, &path) == CURLE_OK && path)
        bundle = QString::fromUtf8(path);
    curl_easy_cleanup(handle);
    return bundle;
}

} // namespace

// Most checks here ask the server which connection a request came over and how many requests that
// connection has served, then compare the answers from before and after the step under test. The
// reuse switch is static and so shared by all requests in the process, which means that a test
// changing it affects whatever runs next.
class TestHttpReuse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void sequentialRequestsShareOneConnection_data();
    void sequentialRequestsShareOneConnection();
    void redirectsRideTheKeptConnection_data();
    void redirectsRideTheKeptConnection();
    void nextRequestAfterAbandonedTransfer_data();
    void nextRequestAfterAbandonedTransfer();
    void keptStateCarriesNoTrustOver();
    void sentBytesDoNotDependOnReuse_data();
    void sentBytesDoNotDependOnReuse();
    void switchingReuseOffClosesKeptConnections();
    void reuseSavesCpuPerHttpsRequest();

private:
    void addTlsColumn();
    // Both pointers are set in initTestCase, so this may be called only after it has succeeded.
    const HttpFixture &server(bool tls) const { return tls ? *m_tlsServer : *m_plainServer; }
    // The plain server gets an empty CA path, which lets the tests call setCaInfo the same way for
    // both servers.
    QString caFor(bool tls) const { return tls ? m_cert : QString(); }

    // Holds the certificate, the key and the benchmark's bundle. It is declared before the
    // servers, so it is destroyed after them and the files last as long as the TLS server does.
    QTemporaryDir m_certDir;
    QString m_cert;
    QString m_key;
    QScopedPointer<HttpFixture> m_plainServer;
    QScopedPointer<HttpFixture> m_tlsServer;
};

void TestHttpReuse::initTestCase()
{
    // Checked before any test touches the switch, since later it would show only what a test had
    // set.
    QVERIFY(HttpRequest::connectionReuse()); // the default
    QVERIFY(m_certDir.isValid());
    QString error;
    // The TLS server is started with these two paths, so the files must exist before it is
    // created.
    QVERIFY2(makeSelfSignedCertificate(m_certDir.path(), &m_cert, &m_key, &error),
             qPrintable(error));
    m_plainServer.reset(new HttpFixture);
    QVERIFY2(m_plainServer->isRunning(), qPrintable(m_plainServer->errorString()));
    m_tlsServer.reset(new HttpFixture({QStringLiteral("--tls"), m_cert, m_key}));
    QVERIFY2(m_tlsServer->isRunning(), qPrintable(m_tlsServer->errorString()));
}

void TestHttpReuse::cleanup()
{
    // Qt Test calls this after every test function and data row, also when a check failed and
    // returned early. A test that switches reuse off therefore cannot change the next one.
    HttpRequest::setConnectionReuse(true);
}

void TestHttpReuse::addTlsColumn()
{
    // Row values are matched to columns in the order the columns were added, so the _data
    // functions call this first and start each row with the TLS flag.
    QTest::addColumn<bool>("tls");
}

void TestHttpReuse::sequentialRequestsShareOneConnection_data()
{
    addTlsColumn();
    QTest::addColumn<bool>("reuse");
    QTest::newRow("http, reuse on") << false << true;
    QTest::newRow("http, reuse off") << false << false;
    QTest::newRow("https, reuse on") << true << true;
    QTest::newRow("https, reuse off") << true << false;
}

void TestHttpReuse::sequentialRequestsShareOneConnection()
{
    QFETCH(bool, tls);
    QFETCH(bool, reuse);
    constexpr int kRequests = 6;

    HttpRequest::setConnectionReuse(reuse);
    QCOMPARE(HttpRequest::connectionReuse(), reuse);
    std::vector<ConnReply> replies;
    // A set keeps each connection number once, so its size is the number of different connections
    // used.
    std::set<int> connections;
    for (int i = 0; i < kRequests; ++i) {
        replies.push_back(askConnection(server(tls), caFor(tls)));
        QVERIFY2(replies.back().error.isEmpty(), qPrintable(replies.back().error));
        connections.insert(replies.back().connection);
    }

    // With reuse on, all six requests must report one number; with reuse off, six different ones.
    QCOMPARE(int(connections.size()), reuse ? 1 : kRequests);
    // A connection kept from an earlier test may be picked up here, so the count need not start at
    // 1. If the first reply says 4, the others must say 5 to 9. With reuse off, each request is
    // the first on its connection.
    for (int i = 0; i < kRequests; ++i)
        QCOMPARE(replies[i].requestOnIt, reuse ? replies[0].requestOnIt + i : 1);
}

void TestHttpReuse::redirectsRideTheKeptConnection_data()
{
    addTlsColumn();
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

void TestHttpReuse::redirectsRideTheKeptConnection()
{
    QFETCH(bool, tls);

    // Leaves a kept connection behind and notes its number and count, so that the redirects have
    // something to ride on.
    const ConnReply before = askConnection(server(tls), caFor(tls));
    QVERIFY2(before.error.isEmpty(), qPrintable(before.error));
    HttpRequest request;
    request.setCaInfo(caFor(tls));
    QCOMPARE(request.get(server(tls).url(QStringLiteral("/redirect/count?n=3"))),
             QByteArray("done"));
    // The requested URL and three redirect targets make four entries.
    QCOMPARE(request.urlChain().size(), 4);
    const ConnReply after = askConnection(server(tls), caFor(tls));
    QVERIFY2(after.error.isEmpty(), qPrintable(after.error));

    // Three redirects and the final reply came over the same connection.
    QCOMPARE(after.connection, before.connection);
    // Three redirects and the final reply are four requests, and the asking one is the fifth. A
    // count of 2 before must therefore be 7 now.
    QCOMPARE(after.requestOnIt, before.requestOnIt + 5);
}

void TestHttpReuse::nextRequestAfterAbandonedTransfer_data()
{
    addTlsColumn();
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("maxBodyBytes"); // -1: the default
    QTest::addColumn<int>("stallSeconds");
    QTest::addColumn<int>("timeoutSeconds");
    QTest::addColumn<int>("cancelAfterMs"); // -1: no flag; 0: set before get()
    QTest::addColumn<int>("curlCode");
    // Whether the next request must come over the same connection as the
    // one before the faulty transfer, over a new one, or either.
    QTest::addColumn<QString>("next");

    // Rows that do not test a time limit use the defaults, so the fault named in the row is what
    // ends the transfer.
    const int stall = HttpRequest::kDefaultStallTimeoutSeconds;
    const int whole = HttpRequest::kDefaultTimeoutSeconds;
    const QString same = QStringLiteral("same");
    const QString fresh = QStringLiteral("new");
    const QString any = QStringLiteral("any");

    // The cap of 1000 bytes stops a body of 200,000 early. The unread rest would still be on the
    // wire, so this connection cannot carry another request.
    QTest::newRow("body over the cap") << false << "/bytes?n=200000" << qint64(1000) << stall
                                       << whole << -1 << int(CURLE_WRITE_ERROR) << fresh;
    QTest::newRow("body over the cap, https") << true << "/bytes?n=200000" << qint64(1000)
                                              << stall << whole << -1 << int(CURLE_WRITE_ERROR)
                                              << fresh;
    // The body cap stays at its default here. libcurl reports a write error when a callback does
    // not accept the data it is handed, and that goes for header lines as well.
    QTest::newRow("endless header lines") << false << "/endless-headers" << qint64(-1) << stall
                                          << whole << -1 << int(CURLE_WRITE_ERROR) << fresh;
    QTest::newRow("cancelled mid-body")
        << false << "/endless?chunk=1024&delay_ms=20" << qint64(-1) << stall << whole << 300
        << int(CURLE_ABORTED_BY_CALLBACK) << fresh;
    QTest::newRow("cancelled mid-body, https")
        << true << "/endless?chunk=1024&delay_ms=20" << qint64(-1) << stall << whole << 300
        << int(CURLE_ABORTED_BY_CALLBACK) << fresh;
    // Nothing was sent, so the idle connection stays good.
    QTest::newRow("cancelled before the start") << false << "/conn" << qint64(-1) << stall
                                                << whole << 0 << int(CURLE_ABORTED_BY_CALLBACK)
                                                << same;
    // This row and the next both end in the same curl code. They differ in the limit that is set
    // to one second: the stall limit here, the limit on the whole transfer there.
    QTest::newRow("stalled mid-body") << false << "/stall-mid-body" << qint64(-1) << 1 << whole
                                      << -1 << int(CURLE_OPERATION_TIMEDOUT) << fresh;
    QTest::newRow("silent server, whole time-out") << true << "/silent" << qint64(-1) << 0 << 1
                                                   << -1 << int(CURLE_OPERATION_TIMEDOUT)
                                                   << fresh;
    QTest::newRow("reset mid-body") << false << "/reset" << qint64(-1) << stall << whole << -1
                                    << int(CURLE_RECV_ERROR) << fresh;
    // The redirect replies may arrive complete before libcurl gives up, so the connection can be
    // kept or not. The test then asks only that a later request works and is kept.
    QTest::newRow("redirect loop") << false << "/redirect/loop" << qint64(-1) << stall << whole
                                   << -1 << int(CURLE_TOO_MANY_REDIRECTS) << any;
    QTest::newRow("redirect to ftp refused") << false << "/redirect/ftp" << qint64(-1) << stall
                                             << whole << -1 << int(CURLE_UNSUPPORTED_PROTOCOL)
                                             << any;
    // A complete error page leaves a clean connection behind.
    QTest::newRow("error page") << true << "/reply?s=404&b=6e6f" << qint64(-1) << stall
                                << whole << -1 << int(CURLE_OK) << same;
}

void TestHttpReuse::nextRequestAfterAbandonedTransfer()
{
    QFETCH(bool, tls);
    QFETCH(QString, path);
    QFETCH(qint64, maxBodyBytes);
    QFETCH(int, stallSeconds);
    QFETCH(int, timeoutSeconds);
    QFETCH(int, cancelAfterMs);
    QFETCH(int, curlCode);
    QFETCH(QString, next);

    // Puts an idle connection in place for the faulty transfer to pick up. Without it, the
    // comparison after the fault would prove nothing.
    const ConnReply before = askConnection(server(tls), caFor(tls));
    QVERIFY2(before.error.isEmpty(), qPrintable(before.error));
    {
        // With a delay of 0 the flag is already set when get() starts. With -1 it stays false and
        // is not handed to the request at all.
        std::atomic<bool> cancel{cancelAfterMs == 0};
        std::thread canceller;
        if (cancelAfterMs > 0)
            canceller = std::thread([&cancel, cancelAfterMs] {
                std::this_thread::sleep_for(std::chrono::milliseconds(cancelAfterMs));
                cancel = true;
            });
        // Declared after the flag, so the request, which holds the flag's address, is destroyed
        // first. The block also ends its life before the next request asks for a connection.
        HttpRequest faulty;
        faulty.setCaInfo(caFor(tls));
        if (maxBodyBytes >= 0)
            faulty.setMaxBodyBytes(maxBodyBytes);
        faulty.setStallTimeout(stallSeconds);
        faulty.setTimeout(timeoutSeconds);
        if (cancelAfterMs >= 0)
            faulty.setCancelFlag(&cancel);
        faulty.get(server(tls).url(path));
        // Joined before the check below, because a failing QCOMPARE returns from the function, and
        // destroying a std::thread that is still joinable ends the program. In rows without a
        // delay no thread was started and there is nothing to join.
        if (canceller.joinable())
            canceller.join();
        QCOMPARE(faulty.curlCode(), curlCode);
    }

    const ConnReply after = askConnection(server(tls), caFor(tls));
    QVERIFY2(after.error.isEmpty(), qPrintable(after.error));
    // For the rows marked any, neither branch applies and the connection number is not checked.
    if (next == QLatin1String("same"))
        QCOMPARE(after.connection, before.connection);
    else if (next == QLatin1String("new"))
        QVERIFY(after.connection != before.connection);
    // Whichever it is, it is kept for the request after.
    const ConnReply later = askConnection(server(tls), caFor(tls));
    QVERIFY2(later.error.isEmpty(), qPrintable(later.error));
    QCOMPARE(later.connection, after.connection);
    // The follow-up is exactly one request further on the same connection, so no other request was
    // sent over it in between.
    QCOMPARE(later.requestOnIt, after.requestOnIt + 1);
}

void TestHttpReuse::keptStateCarriesNoTrustOver()
{
    // A connection and a parsed CA store made for a request that trusts the
    // test certificate must not serve one that trusts only the platform's,
    // nor the other way round.
    for (int round = 0; round < 2; ++round) {
        // In the first round the trusting request comes before the platform-only one. In the
        // second it also follows one, so both directions are covered.
        const ConnReply trusted = askConnection(*m_tlsServer, m_cert);
        QVERIFY2(trusted.error.isEmpty(), qPrintable(trusted.error));
        HttpRequest platformOnly;
        QVERIFY(platformOnly.get(m_tlsServer->url(QStringLiteral("/conn"))).isEmpty());
        QCOMPARE(platformOnly.curlCode(), int(CURLE_PEER_FAILED_VERIFICATION));
        // Had the trusted connection been handed over, a reply and its headers would have arrived
        // without a new handshake.
        QVERIFY(platformOnly.rawHeaders().isEmpty());
    }
}

void TestHttpReuse::sentBytesDoNotDependOnReuse_data()
{
    addTlsColumn();
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

void TestHttpReuse::sentBytesDoNotDependOnReuse()
{
    QFETCH(bool, tls);

    // Builds a new request with the same settings on each call, so the reuse switch and the state
    // of the connection are all that differs between the three echoes.
    const auto echo = [this, tls] {
        HttpRequest request;
        request.setCaInfo(caFor(tls));
        request.setHeader(QStringLiteral("Referer"), QStringLiteral("http://r.example/s?q=1"));
        request.setHeader(QStringLiteral("X-Probe"), QStringLiteral("7"));
        request.setCookie(QStringLiteral("sid=abc"));
        return request.get(server(tls).url(QStringLiteral("/echo?q=%E5%85%B3")));
    };

    HttpRequest::setConnectionReuse(false);
    const QByteArray alone = echo();
    HttpRequest::setConnectionReuse(true);
    const QByteArray first = echo();
    // The two asks enclose the last echo. If this one is request 3 on the connection, the echo is
    // 4 and the next ask 5, which is the difference of two checked below.
    const ConnReply between = askConnection(server(tls), caFor(tls));
    const QByteArray kept = echo();
    const ConnReply after = askConnection(server(tls), caFor(tls));

    // The percent escapes must reach the server as written, neither decoded nor escaped a second
    // time.
    QVERIFY2(alone.startsWith("GET /echo?q=%E5%85%B3 HTTP/1.1\r\n"), alone.constData());
    QVERIFY(alone.contains("\r\nConnection: Keep-Alive\r\nProxy-Connection: Keep-Alive\r\n"));
    QVERIFY(alone.contains("\r\nCookie: sid=abc\r\n"));
    QVERIFY2(between.error.isEmpty() && after.error.isEmpty(), qPrintable(between.error));
    // The last echo went over a connection that had served requests before.
    QCOMPARE(after.connection, between.connection);
    QCOMPARE(after.requestOnIt, between.requestOnIt + 2);
    // The whole heads are compared, Host line included. That works because all three go to the
    // same server and port.
    QCOMPARE(first, alone);
    QCOMPARE(kept, alone);
}

void TestHttpReuse::switchingReuseOffClosesKeptConnections()
{
    // A server of its own, because the shared ones may still have connections open from earlier
    // tests, which would upset the counts.
    HttpFixture local;
    QVERIFY2(local.isRunning(), qPrintable(local.errorString()));
    HttpRequest::setConnectionReuse(false);
    QCOMPARE(openConnections(local, QString()), 0);

    HttpRequest::setConnectionReuse(true);
    const ConnReply kept = askConnection(local, QString());
    QVERIFY2(kept.error.isEmpty(), qPrintable(kept.error));
    // The switch alone has to close the idle connection: no HttpRequest object is alive at this
    // point.
    HttpRequest::setConnectionReuse(false);
    // This request opens its own connection; the kept one must go.
    QCOMPARE(waitForOpenConnections(local, QString(), 0), 0);
    const ConnReply alone = askConnection(local, QString());
    QVERIFY2(alone.error.isEmpty(), qPrintable(alone.error));
    // The server numbers its connections upwards, so a higher number means a later connection and
    // not the kept one.
    QVERIFY(alone.connection > kept.connection);
    QCOMPARE(alone.requestOnIt, 1);
}

// Set LEXIFOLD_REUSE_BENCH_REQUESTS (default 20) for a longer run; the
// figures are printed.
void TestHttpReuse::reuseSavesCpuPerHttpsRequest()
{
    // Unset gives 20 and a value of 50 gives 50. Text that is not a number reads as 0 and, like
    // any value below 5, is raised to 5.
    const int requests = qMax(5, qEnvironmentVariableIsSet("LEXIFOLD_REUSE_BENCH_REQUESTS")
                                     ? qEnvironmentVariableIntValue("LEXIFOLD_REUSE_BENCH_REQUESTS")
                                     : 20);
    // The platform's bundle plus the test certificate: every new connection
    // then parses as many certificates as it would against a real server.
    QByteArray certificates;
    const QString platform = platformCaBundle();
    QFile platformFile(platform);
    // If libcurl names no bundle or it cannot be opened, the test certificate is used alone. The
    // added line break keeps two PEM blocks apart when the bundle does not end in one.
    if (!platform.isEmpty() && platformFile.open(QIODevice::ReadOnly))
        certificates = platformFile.readAll() + '\n';
    QFile testCert(m_cert);
    QVERIFY(testCert.open(QIODevice::ReadOnly));
    certificates += testCert.readAll();
    const QString bundle = m_certDir.filePath(QStringLiteral("bundle.pem"));
    QFile bundleFile(bundle);
    QVERIFY(bundleFile.open(QIODevice::WriteOnly));
    QCOMPARE(bundleFile.write(certificates), qint64(certificates.size()));
    // Closing flushes the data to disk. libcurl opens the bundle by its path, so it could
    // otherwise read an incomplete file.
    bundleFile.close();

    // The first request is made before the clock is read, so with reuse on the cost of opening the
    // connection is left out of the average. Any failure returns -1.0, which the check for
    // positive values after the printout turns into a test failure.
    const auto cpuMsPerRequest = [&](bool reuse, const QString &query) {
        HttpRequest::setConnectionReuse(reuse);
        const ConnReply warmUp = askConnection(*m_tlsServer, bundle, query);
        if (!warmUp.error.isEmpty())
            return -1.0;
        const double start = processCpuMs();
        for (int i = 0; i < requests; ++i) {
            if (!askConnection(*m_tlsServer, bundle, query).error.isEmpty())
                return -1.0;
        }
        return (processCpuMs() - start) / requests;
    };
    const double off = cpuMsPerRequest(false, QString());
    const double on = cpuMsPerRequest(true, QString());
    // The server closes the connection after each reply, so this figure shows what reuse saves
    // when no connection can be kept. It is printed and must be positive, but it is not compared
    // with the other two.
    const double onClosing = cpuMsPerRequest(true, QStringLiteral("?close=1"));
    qInfo("CPU per HTTPS request over %d requests, %lld bytes of CA certificates: reuse off "
          "%.2f ms, reuse on %.2f ms, reuse on with the server closing each connection %.2f ms",
          requests, static_cast<long long>(certificates.size()), off, on, onClosing);
    QVERIFY(off > 0 && on > 0 && onClosing > 0);
    // A kept connection must cost less than half as much: with 10 ms for reuse off, reuse on has
    // to stay under 5 ms.
    QVERIFY2(on * 2 < off, "a kept connection should cost far less than a new one");
}

QTEST_GUILESS_MAIN(TestHttpReuse)
#include "tst_httpreuse.moc"

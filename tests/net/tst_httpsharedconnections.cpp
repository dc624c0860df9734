// Connections and TLS sessions shared by every thread: a host's connection
// is reused whichever thread asks and whatever other hosts were asked in
// between; no host gets more connections than the limit; a new connection
// resumes the TLS session another thread's connection made. Meant to be
// run under ThreadSanitizer as well.

#include "fixtureprocess.h"
#include "connreply.h"
#include "httpfixture.h"
#include "httprequest.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <curl/curl.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Asked on a thread of its own that ends right after.
ConnReply askOnNewThread(const HttpFixture &server, const QString &caInfo,
                         const QString &query = QString())
{
    ConnReply reply;
    std::thread([&] { reply = askConnection(server, caInfo, query); }).join();
    return reply;
}

QByteArray stats(const HttpFixture &server, const QString &caInfo)
{
    HttpRequest request;
    request.setCaInfo(caInfo);
    const QByteArray body = request.get(server.url(QStringLiteral("/stats")));
    return request.curlCode() == CURLE_OK ? body : QByteArray();
}

} // namespace

class TestHttpSharedConnections : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void hostsAskedInTurnKeepTheirConnections_data();
    void hostsAskedInTurnKeepTheirConnections();
    void connectionsPerHostStayWithinTheLimit_data();
    void connectionsPerHostStayWithinTheLimit();
    void tlsSessionResumedOnAnotherThread();
    void http2HostCarriesRequestsSideBySide_data();
    void http2HostCarriesRequestsSideBySide();

private:
    QStringList tlsArgs() const { return {QStringLiteral("--tls"), m_cert, m_key}; }

    QTemporaryDir m_certDir;
    QString m_cert;
    QString m_key;
};

void TestHttpSharedConnections::initTestCase()
{
    QVERIFY(m_certDir.isValid());
    QString error;
    QVERIFY2(makeSelfSignedCertificate(m_certDir.path(), &m_cert, &m_key, &error),
             qPrintable(error));
    QVERIFY(HttpRequest::connectionReuse());
    QCOMPARE(HttpRequest::hostConnections(), 4); // the default
}

void TestHttpSharedConnections::cleanup()
{
    HttpRequest::setHostConnections(4);
}

void TestHttpSharedConnections::hostsAskedInTurnKeepTheirConnections_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

// More hosts than one thread could keep connections to, each request on a
// thread of its own: every host still serves all its requests over the one
// connection it accepted first.
void TestHttpSharedConnections::hostsAskedInTurnKeepTheirConnections()
{
    QFETCH(bool, tls);
    constexpr int kHosts = 10;
    constexpr int kRounds = 3;
    std::vector<std::unique_ptr<HttpFixture>> hosts;
    for (int h = 0; h < kHosts; ++h) {
        hosts.push_back(std::make_unique<HttpFixture>(tls ? tlsArgs() : QStringList()));
        QVERIFY2(hosts.back()->isRunning(), qPrintable(hosts.back()->errorString()));
    }
    const QString ca = tls ? m_cert : QString();

    std::vector<int> firstConnection(kHosts, -1);
    for (int round = 0; round < kRounds; ++round) {
        for (int h = 0; h < kHosts; ++h) {
            const ConnReply reply = askOnNewThread(*hosts[size_t(h)], ca);
            QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));
            if (round == 0)
                firstConnection[size_t(h)] = reply.connection;
            QCOMPARE(reply.connection, firstConnection[size_t(h)]);
            QCOMPARE(reply.requestOnIt, round + 1);
        }
    }
    for (const auto &host : hosts)
        QCOMPARE(fieldOf(stats(*host, ca), "accepted"), 1);
}

void TestHttpSharedConnections::connectionsPerHostStayWithinTheLimit_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<int>("limit");
    QTest::newRow("http, 1") << false << 1;
    QTest::newRow("http, 2") << false << 2;
    QTest::newRow("http, the default 4") << false << 4;
    QTest::newRow("https, 3") << true << 3;
}

// Twelve threads ask one slow host at once: the host sees as many
// connections as the limit allows, never more, and every request is served.
void TestHttpSharedConnections::connectionsPerHostStayWithinTheLimit()
{
    QFETCH(bool, tls);
    QFETCH(int, limit);
    constexpr int kThreads = 12;
    HttpFixture host(tls ? tlsArgs() : QStringList());
    QVERIFY2(host.isRunning(), qPrintable(host.errorString()));
    const QString ca = tls ? m_cert : QString();
    HttpRequest::setHostConnections(limit);
    QCOMPARE(HttpRequest::hostConnections(), limit);

    std::vector<ConnReply> replies(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            replies[size_t(t)] = askConnection(host, ca, QStringLiteral("?delay_ms=150"));
        });
    for (std::thread &thread : threads)
        thread.join();
    for (const ConnReply &reply : replies)
        QVERIFY2(reply.error.isEmpty(), qPrintable(reply.error));

    const QByteArray figures = stats(host, ca);
    QVERIFY2(!figures.isEmpty(), "the fixture's figures could not be read");
    QVERIFY2(fieldOf(figures, "peak") <= limit, figures.constData());
    // The requests overlapped, so the limit itself was reached.
    QCOMPARE(fieldOf(figures, "accepted"), limit);
}

// The server closes every connection after its reply, so each request
// needs a new one; made on another thread, it resumes the session the
// first connection brought.
void TestHttpSharedConnections::tlsSessionResumedOnAnotherThread()
{
    HttpFixture host(tlsArgs());
    QVERIFY2(host.isRunning(), qPrintable(host.errorString()));
    const QString close = QStringLiteral("?close=1");

    const ConnReply first = askOnNewThread(host, m_cert, close);
    QVERIFY2(first.error.isEmpty(), qPrintable(first.error));
    QCOMPARE(first.resumed, 0);
    for (int i = 0; i < 3; ++i) {
        const ConnReply next = askOnNewThread(host, m_cert, close);
        QVERIFY2(next.error.isEmpty(), qPrintable(next.error));
        QVERIFY(next.connection != first.connection);
        QCOMPARE(next.requestOnIt, 1);
        QCOMPARE(next.resumed, 1);
    }
}

void TestHttpSharedConnections::http2HostCarriesRequestsSideBySide_data()
{
    QTest::addColumn<int>("limit");
    QTest::newRow("1 connection") << 1;
    QTest::newRow("the default 4") << 4;
}

// A service that speaks HTTP/2 takes more requests at once than the
// connections the limit allows: they go side by side as streams, where
// HTTP/1.1 would queue them for a free connection.
void TestHttpSharedConnections::http2HostCarriesRequestsSideBySide()
{
    QFETCH(int, limit);
    constexpr int kThreads = 16;
    FixtureProcess host;
    const QStringList arguments = QStringList{QStringLiteral("--latency-ms"), QStringLiteral("300")} + tlsArgs();
    QVERIFY2(host.start(QStringLiteral(LEXIFOLD_H2_SERVER), arguments), qPrintable(host.errorString()));
    const QString base = QStringLiteral("https://127.0.0.1:%1").arg(host.port());
    HttpRequest::setHostConnections(limit);

    std::vector<QByteArray> bodies(kThreads);
    std::vector<QByteArray> statusLines(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            HttpRequest request;
            request.setCaInfo(m_cert);
            bodies[size_t(t)] = request.get(base + QStringLiteral("/sugrec?prod=pc&wd=w%1").arg(t));
            statusLines[size_t(t)] = request.rawHeaders().split('\r').value(0);
        });
    for (std::thread &thread : threads)
        thread.join();
    for (int t = 0; t < kThreads; ++t) {
        QCOMPARE(statusLines[size_t(t)], QByteArray("HTTP/2 200 "));
        QVERIFY2(bodies[size_t(t)].contains(QStringLiteral("\"q\":\"w%1a\"").arg(t).toUtf8()),
                 bodies[size_t(t)].constData());
    }

    HttpRequest request;
    request.setCaInfo(m_cert);
    const QJsonObject figures = QJsonDocument::fromJson(request.get(base + QStringLiteral("/__stats"))).object();
    QCOMPARE(figures.value(QStringLiteral("requests")).toInt(), kThreads);
    QVERIFY2(figures.value(QStringLiteral("connections")).toInt() <= limit,
             QJsonDocument(figures).toJson().constData());
    // More streams at once on one connection than HTTP/1.1 would carry.
    QVERIFY2(figures.value(QStringLiteral("most_streams")).toInt() > 1,
             QJsonDocument(figures).toJson().constData());
}

QTEST_GUILESS_MAIN(TestHttpSharedConnections)
#include "tst_httpsharedconnections.moc"

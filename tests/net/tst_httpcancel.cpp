// Cancelling a running transfer from another thread through the flag.

#include "httpfixture.h"
#include "httprequest.h"

#include <QElapsedTimer>
#include <QtTest>

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <thread>

// All slots share the one server, but each makes its own request and flag. The flag is declared
// before the request that keeps a pointer to it, so it is destroyed after it.
class TestHttpCancel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void flagEndsSilentTransferQuickly_data();
    void flagEndsSilentTransferQuickly();
    void flagSetBeforeGetSendsNothing();
    void flagMidBodyDropsWhatArrived_data();
    void flagMidBodyDropsWhatArrived();
    void unsetFlagLeavesTransferAlone();

private:
    QScopedPointer<HttpFixture> m_server;
};

void TestHttpCancel::initTestCase()
{
    m_server.reset(new HttpFixture);
    // A failure in initTestCase() makes QtTest skip the other slots, so they may use m_server
    // unchecked.
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
}

void TestHttpCancel::flagEndsSilentTransferQuickly_data()
{
    QTest::addColumn<bool>("wake");
    // Longest time allowed between setting the flag and the return of get().
    QTest::addColumn<int>("withinMs");

    // Alone, the flag is seen at the waiting thread's next poll, about a
    // second after the wait began; woken, at once.
    QTest::newRow("flag alone") << false << 1500;
    QTest::newRow("flag and wake") << true << 150;
}

void TestHttpCancel::flagEndsSilentTransferQuickly()
{
    QFETCH(bool, wake);
    QFETCH(int, withinMs);

    std::atomic<bool> cancel{false};
    // Stays -1 until the canceller thread writes it; atomic because two threads use it.
    std::atomic<qint64> setAtMs{-1};
    QElapsedTimer clock;
    clock.start();

    // The default 30 s time limit stays: only the flag can end this early.
    std::thread canceller([&] {
        // Set 260 ms in, a flag first polled a second after the wait began is seen some 740 ms
        // later. That is inside the 1500 ms of the row without a wake and far outside the 150 ms
        // of the row with one.
        std::this_thread::sleep_for(std::chrono::milliseconds(260));
        // Read before the flag is set, so the measured reaction can come out slightly too long but
        // not too short.
        setAtMs = clock.elapsed();
        cancel = true;
        if (wake)
            HttpRequest::wakeCancelled();
    });
    HttpRequest request;
    request.setCancelFlag(&cancel);
    request.setHeader(QStringLiteral("Referer"), QStringLiteral("http://r.example/"));
    const QByteArray body = request.get(m_server->url(QStringLiteral("/silent")));
    // Read before join(), so that waiting for the canceller does not count.
    const qint64 endedAtMs = clock.elapsed();
    // Must come before the checks: a failing QVERIFY returns from the function, and destroying a
    // thread that is still joinable terminates the program.
    canceller.join();

    QVERIFY(body.isEmpty());
    QVERIFY(request.cancelled());
    QCOMPARE(request.curlCode(), int(CURLE_ABORTED_BY_CALLBACK));
    QCOMPARE(request.errorText(), QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
    QCOMPARE(request.errorText(), QStringLiteral("Operation was aborted by an application callback"));
    const qint64 reaction = endedAtMs - setAtMs;
    qInfo("cancel took effect after %lld ms", static_cast<long long>(reaction));
    QVERIFY2(setAtMs >= 0 && reaction < withinMs, qPrintable(QString::number(reaction)));
}

void TestHttpCancel::flagSetBeforeGetSendsNothing()
{
    const std::atomic<bool> cancel{true};
    HttpRequest request;
    request.setCancelFlag(&cancel);
    QElapsedTimer clock;
    clock.start();
    const QByteArray body = request.get(m_server->url(QStringLiteral("/echo")));
    QVERIFY(clock.elapsed() < 1000);
    QVERIFY(body.isEmpty());
    // No header came back, although /echo answers a request that reaches it.
    QVERIFY(request.rawHeaders().isEmpty());
    QVERIFY(request.cancelled());
    QCOMPARE(request.errorText(), QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
}

void TestHttpCancel::flagMidBodyDropsWhatArrived_data()
{
    QTest::addColumn<QString>("path");

    // Part of the body has arrived when the flag is set.
    QTest::newRow("endless slow body") << QStringLiteral("/endless?chunk=1024&delay_ms=20");
    QTest::newRow("body stalled halfway") << QStringLiteral("/stall-mid-body");
}

void TestHttpCancel::flagMidBodyDropsWhatArrived()
{
    QFETCH(QString, path);

    std::atomic<bool> cancel{false};
    std::atomic<qint64> setAtMs{-1};
    QElapsedTimer clock;
    clock.start();
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        setAtMs = clock.elapsed();
        cancel = true;
    });
    HttpRequest request;
    request.setCancelFlag(&cancel);
    const QByteArray body = request.get(m_server->url(path));
    const qint64 endedAtMs = clock.elapsed();
    // Joined before the checks here too, as any of them may leave the function.
    canceller.join();

    // The reply had begun: headers are kept, the body is not decoded.
    QVERIFY2(request.rawHeaders().startsWith("HTTP/1.1 200 OK\r\n"),
             request.rawHeaders().constData());
    QCOMPARE(request.statusCode(), 200);
    QVERIFY(body.isEmpty());
    QVERIFY(request.body().isEmpty());
    QCOMPARE(request.charset(), QString());
    QVERIFY(request.cancelled());
    // Both a cancel and an exceeded cap drop the body, so the two must stay distinguishable.
    QVERIFY(!request.bodyTooLarge());
    QCOMPARE(request.curlCode(), int(CURLE_ABORTED_BY_CALLBACK));
    QCOMPARE(request.errorText(), QString::fromUtf8(curl_easy_strerror(CURLE_ABORTED_BY_CALLBACK)));
    const qint64 reaction = endedAtMs - setAtMs;
    // No wakeCancelled() here, so the limit leaves room for the poll that comes about once a
    // second.
    QVERIFY2(setAtMs >= 0 && reaction < 2000, qPrintable(QString::number(reaction)));
}

void TestHttpCancel::unsetFlagLeavesTransferAlone()
{
    // A flag that is installed but stays false must change nothing about the result.
    const std::atomic<bool> cancel{false};
    HttpRequest request;
    request.setCancelFlag(&cancel);
    const QByteArray body = request.get(m_server->url(QStringLiteral("/echo?plain")));
    QCOMPARE(request.errorText(), QString());
    QCOMPARE(request.statusCode(), 200);
    QVERIFY(!request.cancelled());
    QCOMPARE(request.curlCode(), int(CURLE_OK));
    // /echo hands the request back as its body, so the first line shows what was sent.
    QVERIFY(body.startsWith("GET /echo?plain HTTP/1.1\r\n"));
}

QTEST_GUILESS_MAIN(TestHttpCancel)
#include "tst_httpcancel.moc"

// Many requests at once from plain threads, each checking its own reply.
// Meant to be run under ThreadSanitizer as well.

#include "httpfixture.h"
#include "httprequest.h"

#include <QTextCodec>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// 8 threads of 20 requests make 160 in all. In each thread i % 3 == 0 picks 7 echoes; of the 13
// other requests, i = 1, 5, 13 and 17 ask for gzip.
constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 20;

// Returns a description of the first wrong reply, or an empty string.
QString runRequests(const HttpFixture &server, QTextCodec *gbk, int thread)
{
    const std::atomic<bool> neverCancelled{false};
    for (int i = 0; i < kRequestsPerThread; ++i) {
        // Unique to each request, such as "t3-r7", so a reply or header that ends up with another
        // request is noticed.
        const QString id = QStringLiteral("t%1-r%2").arg(thread).arg(i);
        HttpRequest request;
        // Requests with and without a flag alternate, so both kinds run side by side.
        if (i % 2)
            request.setCancelFlag(&neverCancelled);
        request.setHeader(QStringLiteral("Referer"), QStringLiteral("http://r.example/") + id);
        if (i % 3 == 0) {
            const QByteArray body = request.get(server.url(QStringLiteral("/echo?id=") + id));
            if (!body.startsWith("GET /echo?id=" + id.toUtf8() + " HTTP/1.1\r\n")
                || !body.contains("\r\nReferer: http://r.example/" + id.toUtf8() + "\r\n"))
                return id + QStringLiteral(" echo: ") + request.errorText() + QString::fromUtf8(body);
        } else {
            const QString text = QStringLiteral("编号 %1 的建议词").arg(id);
            const QByteArray body = request.get(server.replyUrl(
                {QStringLiteral("Content-Type: text/html; charset=GBK")}, gbk->fromUnicode(text),
                200, i % 4 == 1 ? QStringLiteral("gzip") : QString()));
            if (body != text.toUtf8() || request.charset() != QLatin1String("GBK"))
                return id + QStringLiteral(" reply: ") + request.errorText() + QString::fromUtf8(body);
        }
    }
    return QString();
}

} // namespace

class TestHttpConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void manyRequestsAtOnce();
};

void TestHttpConcurrency::manyRequestsAtOnce()
{
    HttpFixture server;
    QVERIFY2(server.isRunning(), qPrintable(server.errorString()));

    // Looked up once here: only the code under test looks codecs up in threads.
    QTextCodec *gbk = QTextCodec::codecForName("GBK");
    QVERIFY(gbk);
    // Sized before the threads start: each thread writes only its own element, so no lock is
    // needed, and the vector must not grow while they run. The checks themselves wait for the main
    // thread, as QVERIFY2 there can end the test.
    std::vector<QString> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(
            [&server, &failures, gbk, t] { failures[t] = runRequests(server, gbk, t); });
    // All threads are joined before any result is read or the server, which they use by reference,
    // goes away.
    for (std::thread &thread : threads)
        thread.join();

    for (int t = 0; t < kThreads; ++t)
        QVERIFY2(failures[t].isEmpty(), qPrintable(failures[t]));
}

QTEST_GUILESS_MAIN(TestHttpConcurrency)
#include "tst_httpconcurrency.moc"

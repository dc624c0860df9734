// Every hostile reply a suggestion service can send, against the fixture
// server: nothing from a failed reply reaches the store, memory stays
// bounded and a cancel ends the fetch quickly.
#include "fetchtask.h"
#include "suggestserver.h"

#include <QElapsedTimer>
#include <QFile>
#include <QtTest>

#include <thread>

namespace {

// Peak resident memory of this process so far, in KiB.
qint64 peakMemoryKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

FetchContext quietContext(const KeywordStore &store, QStringList *shown)
{
    FetchContext ctx;
    ctx.runId = store.runId();
    ctx.showSample = [shown](const QString &c) { shown->append(c); };
    ctx.net.timeoutSeconds = 20;
    ctx.net.stallTimeoutSeconds = 3;
    return ctx;
}

// The sources whose patterns are greedy enough to pick words out of an
// error page ("(.+?)"), and two with ordinary patterns.
const QList<int> kSampleSources = {0, 1, 14, 19, 20};

} // namespace

class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void failedRepliesYieldNothing_data();
    void failedRepliesYieldNothing();
    void escapeBombKeepsTheRealWords();
    void lowerCaseHeadersKeepTheCharset();
    void cancelEndsEveryHostileFetch_data();
    void cancelEndsEveryHostileFetch();

private:
    SuggestServer server;
    QList<tEngine> engines;
    qint64 startPeakKiB = 0;
};

void TestFaultMatrix::initTestCase()
{
    QString error;
    QVERIFY2(server.start({}, &error), qPrintable(error));
    engines = server.engines();
    startPeakKiB = peakMemoryKiB();
    QVERIFY(startPeakKiB > 0);
}

void TestFaultMatrix::init()
{
    QVERIFY(server.control("mode=normal&latency_ms=0&count=2&foreign=1&fault_source="));
}

void TestFaultMatrix::failedRepliesYieldNothing_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reason");
    QTest::newRow("endless body") << "endless" << "larger than";
    QTest::newRow("50 MB body") << "big" << "larger than";
    QTest::newRow("gzip bomb") << "zipbomb" << "larger than";
    QTest::newRow("reset mid-body") << "reset" << "";
    QTest::newRow("429 page") << "throttle" << "HTTP 429";
    QTest::newRow("403 page") << "forbidden" << "HTTP 403";
    QTest::newRow("500 page") << "error" << "HTTP 500";
    QTest::newRow("redirect loop") << "loop" << "redirect";
}

void TestFaultMatrix::failedRepliesYieldNothing()
{
    QFETCH(QString, mode);
    QFETCH(QString, reason);
    QVERIFY(server.control("mode=" + mode));

    for (int index : kSampleSources) {
        KeywordStore store;
        store.reset({"ab"});
        QStringList shown;
        FetchResult result;
        std::thread worker(
            [&] { result = fetchSuggestions(engines[index], "ab", store, quietContext(store, &shown)); });
        worker.join();

        const QString where = engines[index].name + QLatin1Char(' ') + result.failure;
        QVERIFY2(!result.failure.isEmpty(), qPrintable(where));
        QVERIFY2(result.failure.contains(reason, Qt::CaseInsensitive), qPrintable(where));
        QVERIFY2(shown.isEmpty(), qPrintable(where + shown.join(',')));
        QCOMPARE(store.size(), 1);
        QCOMPARE(store.rootCounts.value("ab"), 0);
        QCOMPARE(result.added, 0);
    }
    // Replies are capped, so no mode can make the process balloon.
    const qint64 grownKiB = peakMemoryKiB() - startPeakKiB;
    QVERIFY2(grownKiB < 256 * 1024, qPrintable(QString::number(grownKiB)));
}

void TestFaultMatrix::escapeBombKeepsTheRealWords()
{
    QVERIFY(server.control("mode=bomb"));
    for (int index : kSampleSources) {
        KeywordStore store;
        store.reset({"ab"});
        QStringList shown;
        FetchContext ctx = quietContext(store, &shown);
        // BiliBili escapes the bomb's escapes again: over 1 MiB, the default
        // cap. The extraction, not the cap, is what this checks.
        ctx.net.maxReplyBytes = qint64(4) << 20;
        const FetchResult result = fetchSuggestions(engines[index], "ab", store, ctx);
        QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
        // The bomb item cleans up to 80,000 letters: far over the length limit,
        // counted apart.
        QCOMPARE(result.tooLong, 1);
        for (const QString &word : expectedSuggestions("ab"))
            QVERIFY2(store.words.contains(word), qPrintable(engines[index].name + ' ' + word));
        QCOMPARE(store.size(), 4);
    }
}

void TestFaultMatrix::lowerCaseHeadersKeepTheCharset()
{
    // HTTP/2 sends header names in lower case; the declared charset must
    // still win over detection, which misreads short Chinese replies.
    QVERIFY(server.control("mode=lower"));
    const QString keyword = QStringLiteral("中");
    for (int index = 0; index < engines.size(); ++index) {
        KeywordStore store;
        store.reset({keyword});
        QStringList shown;
        const FetchResult result =
            fetchSuggestions(engines[index], keyword, store, quietContext(store, &shown));
        QVERIFY2(result.failure.isEmpty(), qPrintable(result.failure));
        for (const QString &word : expectedSuggestions(keyword))
            QVERIFY2(store.words.contains(word),
                     qPrintable(engines[index].name + ' ' + QStringList(store.words.keys()).join(',')));
    }
}

void TestFaultMatrix::cancelEndsEveryHostileFetch_data()
{
    // Streaming modes are cancelled mid-body; the others while the server
    // is still thinking.
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("latencyMs");
    QTest::addColumn<int>("cancelAfterMs");
    QTest::newRow("endless") << "endless" << 0 << 150;
    QTest::newRow("big") << "big" << 0 << 150;
    QTest::newRow("hang") << "hang" << 0 << 300;
    QTest::newRow("throttle") << "throttle" << 1500 << 300;
    QTest::newRow("bomb") << "bomb" << 1500 << 300;
}

void TestFaultMatrix::cancelEndsEveryHostileFetch()
{
    QFETCH(QString, mode);
    QFETCH(int, latencyMs);
    QFETCH(int, cancelAfterMs);
    QVERIFY(server.control(QStringLiteral("mode=%1&latency_ms=%2").arg(mode).arg(latencyMs)));
    std::atomic<bool> cancel{false};
    KeywordStore store;
    store.reset({"ab"});
    QStringList shown;
    FetchContext ctx = quietContext(store, &shown);
    ctx.cancel = &cancel;
    ctx.net.maxReplyBytes = qint64(512) << 20; // the cancel, not the cap, must end it
    ctx.net.stallTimeoutSeconds = 0;

    std::atomic<bool> done{false};
    FetchResult result;
    std::thread worker([&] {
        result = fetchSuggestions(engines[1], "ab", store, ctx);
        done = true;
    });
    QTest::qWait(cancelAfterMs);
    QElapsedTimer clock;
    clock.start();
    cancel = true;
    QTRY_VERIFY_WITH_TIMEOUT(done, 2000);
    worker.join();
    QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(store.size(), 1);
    QVERIFY(shown.isEmpty());
    QVERIFY(result.cancelled);
    QVERIFY(server.control("mode=normal&latency_ms=0"));
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"

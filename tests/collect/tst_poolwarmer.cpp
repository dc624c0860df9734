// Threads started ahead of the work, by the warmer's own thread.

#include "poolthreads.h"
#include "poolwarmer.h"

#include <QElapsedTimer>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <algorithm>
#include <memory>
#include <vector>


class TestPoolWarmer : public QObject
{
    Q_OBJECT

private slots:
    void threadsAreMadeOffTheCallingThread_data();
    void threadsAreMadeOffTheCallingThread();
    void roundEndsWhenInterrupted_data();
    void roundEndsWhenInterrupted();
};

void TestPoolWarmer::threadsAreMadeOffTheCallingThread_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<bool>("warm");
    QTest::addColumn<int>("warmedBefore"); // a smaller count, warmed just before; 0: none

    QTest::newRow("1 thread, cold") << 1 << false << 0;
    QTest::newRow("1 thread, warmed") << 1 << true << 0;
    QTest::newRow("16 threads, cold") << 16 << false << 0;
    QTest::newRow("16 threads, warmed") << 16 << true << 0;
    QTest::newRow("100 threads, warmed") << 100 << true << 0;
    // The count typed digit by digit: the second warm-up comes as soon as
    // the first is over, its threads perhaps still counted busy.
    QTest::newRow("200 threads right after 20") << 200 << true << 20;
    QTest::newRow("64 threads right after 63") << 64 << true << 63;
}

void TestPoolWarmer::threadsAreMadeOffTheCallingThread()
{
    QFETCH(int, threads);
    QFETCH(bool, warm);
    QFETCH(int, warmedBefore);

    QThreadPool pool;
    pool.setExpiryTimeout(-1);
    PoolWarmer warmer(pool);
    if (warmedBefore > 0) {
        pool.setMaxThreadCount(warmedBefore);
        warmer.warm(warmedBefore);
        warmer.waitIdle();
    }
    pool.setMaxThreadCount(threads);
    if (warm) {
        warmer.warm(threads);
        warmer.waitIdle();
        // The warm-up lets go of its threads as it ends.
        QTRY_COMPARE_WITH_TIMEOUT(pool.activeThreadCount(), 0, 1000);
    }

    const std::vector<QThread *> makers = makersOfThreadsRunning(pool, threads);
    QCOMPARE(int(makers.size()), threads);
    const int byThisThread = int(std::count(makers.begin(), makers.end(), QThread::currentThread()));
    QCOMPARE(byThisThread, warm ? 0 : threads);
}

// A round that cannot complete (the pool takes fewer threads than asked
// for) holds the threads it has until it closes by itself, half a second
// on; interrupting it, or ending the warmer, gives them back at once.
void TestPoolWarmer::roundEndsWhenInterrupted_data()
{
    QTest::addColumn<bool>("byDestructor");
    QTest::newRow("interrupt") << false;
    QTest::newRow("warmer ends") << true;
}

void TestPoolWarmer::roundEndsWhenInterrupted()
{
    QFETCH(bool, byDestructor);

    QThreadPool pool;
    pool.setExpiryTimeout(-1);
    pool.setMaxThreadCount(2);
    auto warmer = std::make_unique<PoolWarmer>(pool);
    warmer->warm(8);
    QTRY_COMPARE_WITH_TIMEOUT(pool.activeThreadCount(), 2, 2000);

    QElapsedTimer clock;
    clock.start();
    if (byDestructor)
        warmer.reset();
    else
        warmer->interrupt();
    QTRY_COMPARE_WITH_TIMEOUT(pool.activeThreadCount(), 0, 1000);
    const qint64 tookMs = clock.elapsed();
    QVERIFY2(tookMs < 300, qPrintable(QString::number(tookMs)));
    // The queued rest of the round runs and returns on its own.
    QVERIFY(pool.waitForDone(5000));
}

QTEST_GUILESS_MAIN(TestPoolWarmer)
#include "tst_poolwarmer.moc"

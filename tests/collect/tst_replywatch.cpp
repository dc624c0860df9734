// Requests waiting for their reply: which have passed the hold time, each
// named once, and the count kept right while pool threads come and go.
#include "replywatch.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

class TestReplyWatch : public QObject
{
    Q_OBJECT

private slots:
    void overdueOnlyAfterTheHold();
    void eachRequestIsNamedOnce();
    void endedRequestsAreForgotten();
    void concurrentRequests();

private:
    qint64 now = 1000000;
    ReplyWatch::Clock clock()
    {
        return [this] { return now; };
    }
};

void TestReplyWatch::overdueOnlyAfterTheHold()
{
    ReplyWatch watch(clock(), 3000);
    watch.began(0);
    now += 1000;
    watch.began(1);
    now += 2000; // the first request has waited exactly the hold time
    QCOMPARE(watch.overdue(0), 0);
    QVERIFY(watch.takeOverdueSources().empty());
    now += 1;
    QCOMPARE(watch.overdue(0), 1);
    QCOMPARE(watch.overdue(1), 0);
    QCOMPARE(watch.takeOverdueSources(), std::vector<int>{0});
    now += 1000;
    QCOMPARE(watch.overdue(1), 1);
    QCOMPARE(watch.takeOverdueSources(), std::vector<int>{1});
    QCOMPARE(watch.waiting(), 2);
}

void TestReplyWatch::eachRequestIsNamedOnce()
{
    ReplyWatch watch(clock(), 3000);
    watch.began(2);
    watch.began(2);
    watch.began(5);
    now += 3001;
    QCOMPARE(watch.takeOverdueSources(), std::vector<int>({2, 5}));
    // Still overdue, but already named: the source's silence may have been
    // cleared by another reply since, and must not be set again for these.
    QVERIFY(watch.takeOverdueSources().empty());
    QCOMPARE(watch.overdue(2), 2);
    watch.began(2);
    now += 3001;
    QCOMPARE(watch.takeOverdueSources(), std::vector<int>{2});
    QCOMPARE(watch.overdue(2), 3);
}

void TestReplyWatch::endedRequestsAreForgotten()
{
    ReplyWatch watch(clock(), 3000);
    const quint64 first = watch.began(0);
    {
        const ReplyWatch::Scope second(watch, 0);
        QCOMPARE(watch.waiting(), 2);
        watch.ended(first);
        now += 5000;
        QCOMPARE(watch.overdue(0), 1);
    }
    QCOMPARE(watch.waiting(), 0);
    QCOMPARE(watch.overdue(0), 0);
    QVERIFY(watch.takeOverdueSources().empty());
}

void TestReplyWatch::concurrentRequests()
{
    // Real clock, no hold: every request is overdue at once.
    ReplyWatch watch(ReplyWatch::Clock(), -1);
    std::atomic<bool> done{false};
    std::atomic<int> named{0};
    std::thread reader([&] {
        while (!done) {
            named += int(watch.takeOverdueSources().size());
            (void)watch.overdue(1);
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&watch, t] {
            for (int i = 0; i < 2000; ++i)
                const ReplyWatch::Scope request(watch, t);
        });
    for (std::thread &thread : threads)
        thread.join();
    done = true;
    reader.join();
    QCOMPARE(watch.waiting(), 0);
    QVERIFY(named.load() <= 8000);
}

QTEST_GUILESS_MAIN(TestReplyWatch)
#include "tst_replywatch.moc"

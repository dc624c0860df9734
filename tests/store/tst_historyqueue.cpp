// The writer's queue: bounded in items and bytes, a full queue makes a
// producer wait only as long as it is told, and done counts let a caller
// wait for what it handed over.

#include "historyqueue.h"

#include <QString>
#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

struct TextCost
{
    std::size_t operator()(const QString &text) const { return std::size_t(text.size()); }
};
using Queue = BoundedQueue<QString, TextCost>;

} // namespace

class TestHistoryQueue : public QObject
{
    Q_OBJECT

private slots:
    void boundsItems();
    void boundsBytes();
    void aWaitingProducerGetsRoom();
    void closingTurnsProducersAway();
    void waitsForWhatWasHandedOver();
    void theConsumerWaitsForItsInterval();
};

void TestHistoryQueue::boundsItems()
{
    Queue queue(3, 1000);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(queue.push(QStringLiteral("w%1").arg(i), 0ms), Queue::Push::Added);
    QCOMPARE(queue.push(QStringLiteral("w3"), 20ms), Queue::Push::TimedOut);
    std::vector<QString> taken;
    QCOMPARE(queue.take(taken, 2), std::size_t(2));
    QCOMPARE(taken, (std::vector<QString>{"w0", "w1"}));
    QCOMPARE(queue.push(QStringLiteral("w3"), 0ms), Queue::Push::Added);
    QCOMPARE(queue.pushedCount(), std::uint64_t(4));
}

void TestHistoryQueue::boundsBytes()
{
    Queue queue(100, 10);
    QCOMPARE(queue.push(QStringLiteral("123456"), 0ms), Queue::Push::Added);
    QCOMPARE(queue.push(QStringLiteral("12345"), 0ms), Queue::Push::TimedOut);
    QCOMPARE(queue.push(QStringLiteral("1234"), 0ms), Queue::Push::Added);
    // Taking gives the bytes back.
    std::vector<QString> taken;
    queue.take(taken, 1);
    QCOMPARE(queue.push(QStringLiteral("123456"), 0ms), Queue::Push::Added);
    // One item larger than the whole budget still goes into an empty queue.
    Queue small(100, 4);
    QCOMPARE(small.push(QStringLiteral("far too long"), 0ms), Queue::Push::Added);
    QCOMPARE(small.push(QStringLiteral("x"), 0ms), Queue::Push::TimedOut);
}

void TestHistoryQueue::aWaitingProducerGetsRoom()
{
    Queue queue(1, 1000);
    QCOMPARE(queue.push(QStringLiteral("first"), 0ms), Queue::Push::Added);
    std::atomic<int> result{-1};
    std::thread producer([&] { result = int(queue.push(QStringLiteral("second"), 60s)); });
    // The producer waits; the consumer makes room.
    QTest::qWait(20);
    QCOMPARE(result.load(), -1);
    std::vector<QString> taken;
    QCOMPARE(queue.take(taken, 10), std::size_t(1));
    producer.join();
    QCOMPARE(result.load(), int(Queue::Push::Added));
    taken.clear();
    queue.take(taken, 10);
    QCOMPARE(taken, std::vector<QString>{"second"});
}

void TestHistoryQueue::closingTurnsProducersAway()
{
    Queue queue(1, 1000);
    QCOMPARE(queue.push(QStringLiteral("first"), 0ms), Queue::Push::Added);
    std::atomic<int> result{-1};
    std::thread producer([&] { result = int(queue.push(QStringLiteral("second"), 60s)); });
    QTest::qWait(20);
    queue.close();
    producer.join();
    QCOMPARE(result.load(), int(Queue::Push::Closed));
    QCOMPARE(queue.push(QStringLiteral("third"), 0ms), Queue::Push::Closed);
    QVERIFY(queue.isClosed());
    // The consumer still gets what was queued before.
    std::vector<QString> taken;
    QCOMPARE(queue.take(taken, 10), std::size_t(1));
}

void TestHistoryQueue::waitsForWhatWasHandedOver()
{
    Queue queue(100, 1000);
    for (int i = 0; i < 5; ++i)
        queue.push(QStringLiteral("w"), 0ms);
    const std::uint64_t target = queue.pushedCount();
    QVERIFY(!queue.waitDone(target, 10ms));
    std::thread consumer([&] {
        std::vector<QString> taken;
        while (queue.waitForBatch(1000ms, 1000)) {
            const std::size_t n = queue.take(taken, 2);
            queue.markDone(n);
            taken.clear();
        }
    });
    // waitDone hurries the consumer past its interval.
    QVERIFY(queue.waitDone(target, 30s));
    queue.stop();
    consumer.join();
    QVERIFY(queue.isEmpty());
}

void TestHistoryQueue::theConsumerWaitsForItsInterval()
{
    // A lone item is not taken at once: the consumer waits for company until
    // the item has waited the interval, so a trickle makes few transactions.
    Queue queue(100, 1000);
    std::atomic<bool> ready{false};
    std::thread consumer([&] {
        queue.waitForBatch(60s, 1000);
        ready = true;
    });
    queue.push(QStringLiteral("one"), 0ms);
    QTest::qWait(50);
    QVERIFY(!ready.load());
    // Being hurried (a run ends, someone flushes) wakes it early.
    queue.hurry();
    consumer.join();
    QVERIFY(ready.load());
    // Stopped and empty: the consumer ends.
    std::vector<QString> taken;
    queue.take(taken, 10);
    queue.stop();
    QVERIFY(!queue.waitForBatch(60s, 1000));
}

QTEST_GUILESS_MAIN(TestHistoryQueue)
#include "tst_historyqueue.moc"

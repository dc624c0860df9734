// The bytes that all transfers of the process hold together: a transfer
// past its free share takes from the budget, waits when it is spent, gets
// through when others give back, and fails as too big when nobody does.

#include "httpfixture.h"
#include "httprequest.h"
#include "replybudget.h"

#include <QtTest>

#include <curl/curl.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

constexpr qint64 kBudget = 512 * 1024;

// A transfer in its own thread that holds what it took until cancelled.
class Holder
{
public:
    Holder(const QString &url, qint64 budget)
    {
        m_thread = std::thread([this, url, budget] {
            HttpRequest request;
            request.setReplyBudget(budget);
            request.setStallTimeout(0);
            request.setCancelFlag(&m_cancel);
            request.get(url);
            m_cancelled = request.cancelled();
        });
    }
    ~Holder() { release(); }
    void release()
    {
        m_cancel = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    bool cancelled() const { return m_cancelled; }

private:
    std::atomic<bool> m_cancel{false};
    std::atomic<bool> m_cancelled{false};
    std::thread m_thread;
};

} // namespace

class TestReplyBudget : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void takeWaitsForBytesGivenBack();
    void takeGivesUpWhenStopped();
    void takeRefusesMoreThanTheLimitAtOnce();
    void spentBudgetFailsTransferAsTooBig();
    void smallReplyNeedsNoBudget();
    void waitingTransferGetsThroughWhenOthersEnd();
    void hostileTransfersGiveEverythingBack();

private:
    QScopedPointer<HttpFixture> m_server;
};

void TestReplyBudget::initTestCase()
{
    m_server.reset(new HttpFixture);
    QVERIFY2(m_server->isRunning(), qPrintable(m_server->errorString()));
}

void TestReplyBudget::cleanup()
{
    // Nothing a test did may stay counted.
    QCOMPARE(ReplyBudget::heldBytes(), qint64(0));
    QCOMPARE(ReplyBudget::waitingTransfers(), 0);
}

void TestReplyBudget::takeWaitsForBytesGivenBack()
{
    QVERIFY(ReplyBudget::take(300, 1000, {}));
    QVERIFY(ReplyBudget::take(700, 1000, {}));
    QCOMPARE(ReplyBudget::heldBytes(), qint64(1000));

    std::atomic<bool> taken{false};
    std::thread waiter([&] { taken = ReplyBudget::take(500, 1000, {}); });
    QTRY_COMPARE(ReplyBudget::waitingTransfers(), 1);
    QVERIFY(!taken);
    ReplyBudget::giveBack(700);
    waiter.join();
    QVERIFY(taken);
    QCOMPARE(ReplyBudget::heldBytes(), qint64(800));

    // Nobody gives back: the wait ends and nothing is taken.
    QVERIFY(!ReplyBudget::take(201, 1000, {}));
    QCOMPARE(ReplyBudget::heldBytes(), qint64(800));
    ReplyBudget::giveBack(800);
}

void TestReplyBudget::takeGivesUpWhenStopped()
{
    QVERIFY(ReplyBudget::take(1000, 1000, {}));
    std::atomic<bool> stop{false};
    std::atomic<bool> done{false};
    bool taken = true;
    std::thread waiter([&] {
        taken = ReplyBudget::take(1, 1000, [&stop] { return stop.load(); });
        done = true;
    });
    QTRY_COMPARE(ReplyBudget::waitingTransfers(), 1);
    stop = true;
    waiter.join();
    QVERIFY(done);
    QVERIFY(!taken);
    ReplyBudget::giveBack(1000);
}

void TestReplyBudget::takeRefusesMoreThanTheLimitAtOnce()
{
    std::atomic<bool> stopAsked{false};
    QVERIFY(!ReplyBudget::take(1001, 1000, [&stopAsked] { return (stopAsked = true); }));
    QVERIFY(!stopAsked); // it did not wait at all
    QVERIFY(ReplyBudget::take(0, 0, {}));
}

// One transfer holds most of the budget; a second that needs more than is
// left waits, then fails as too big, and its bytes are not kept.
void TestReplyBudget::spentBudgetFailsTransferAsTooBig()
{
    Holder holder(m_server->url(QStringLiteral("/stall-mid-body?n=400000")), kBudget);
    QTRY_VERIFY(ReplyBudget::heldBytes() > kBudget / 2);

    HttpRequest request;
    request.setReplyBudget(kBudget);
    const QByteArray body = request.get(m_server->url(QStringLiteral("/bytes?n=200000")));
    QVERIFY(body.isEmpty());
    QVERIFY(request.bodyTooLarge());
    QCOMPARE(request.curlCode(), int(CURLE_WRITE_ERROR));
    QCOMPARE(request.errorText(),
             QStringLiteral("Replies of all transfers together larger than 524288 bytes"));

    holder.release();
    QVERIFY(holder.cancelled());
}

void TestReplyBudget::smallReplyNeedsNoBudget()
{
    Holder holder(m_server->url(QStringLiteral("/stall-mid-body?n=400000")), kBudget);
    QTRY_VERIFY(ReplyBudget::heldBytes() > kBudget / 2);
    const qint64 held = ReplyBudget::heldBytes();

    // A tiny budget, all of it spent: a reply within the free share still
    // arrives at once.
    HttpRequest request;
    request.setReplyBudget(1);
    const QByteArray body = request.get(m_server->url(QStringLiteral("/bytes?n=60000")));
    QCOMPARE(request.errorText(), QString());
    QCOMPARE(body, QByteArray(60000, 'a'));
    QCOMPARE(ReplyBudget::heldBytes(), held);
}

void TestReplyBudget::waitingTransferGetsThroughWhenOthersEnd()
{
    const QString stalling = m_server->url(QStringLiteral("/stall-mid-body?n=400000"));
    auto holder = std::make_unique<Holder>(stalling, kBudget);
    QTRY_VERIFY(ReplyBudget::heldBytes() > kBudget / 2);

    QByteArray body;
    QString error;
    std::thread waiter([&] {
        HttpRequest request;
        request.setReplyBudget(kBudget);
        body = request.get(m_server->url(QStringLiteral("/bytes?n=200000")));
        error = request.errorText();
    });
    QTRY_COMPARE(ReplyBudget::waitingTransfers(), 1);
    holder.reset(); // cancels the holder, which gives its bytes back
    waiter.join();
    QCOMPARE(error, QString());
    QCOMPARE(body, QByteArray(200000, 'a'));
}

// Many transfers against endless bodies: every one ends as too big (at the
// cap or over the budget), and every byte taken is given back.
void TestReplyBudget::hostileTransfersGiveEverythingBack()
{
    constexpr int kThreads = 16;
    std::vector<std::thread> threads;
    std::atomic<int> tooBig{0};
    for (int i = 0; i < kThreads; ++i) {
        const QString path = i % 2 ? QStringLiteral("/endless")
                                   : QStringLiteral("/bytes?n=20000000&z=gzip");
        threads.emplace_back([this, path, &tooBig] {
            HttpRequest request;
            request.setReplyBudget(4 * 1024 * 1024);
            if (request.get(m_server->url(path)).isEmpty() && request.bodyTooLarge())
                ++tooBig;
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(tooBig.load(), kThreads);
}

QTEST_GUILESS_MAIN(TestReplyBudget)
#include "tst_replybudget.moc"

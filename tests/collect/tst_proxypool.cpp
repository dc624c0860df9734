/*
 * Drives the proxy pool through its public calls alone, with no network: the clock and the jitter
 * are fields that a test sets, so cool-downs and rate slots come out as exact numbers. Text lines
 * are parsed into members, a member is reserved or taken for a source number, and the outcome is
 * recorded, which steers later choices for that source or for the whole member. Members are
 * compared by their index in the list, and -1 stands for none available. Since state builds up in
 * the pool, the order of calls and clock steps inside a test matters. The last test checks the
 * refusal of a run whose list can't be used.
 */
#include "harvestoptions.h"
#include "proxylist.h"
#include "proxypool.h"

#include <QtTest>

namespace {

// Members differ only by port: index 0 gets 9000, index 2 gets 9002. The position in this list is
// the number that reserve() and take() give back, so the order must stay as appended.
QVector<tProxyMember> members(int count)
{
    QVector<tProxyMember> list;
    for (int i = 0; i < count; ++i) {
        tProxyMember member;
        member.url = QStringLiteral("http://127.0.0.1:%1").arg(9000 + i);
        list.append(member);
    }
    return list;
}

// A pool on a clock the test moves, with jitter fixed at its middle
// (factor 1.0) unless told otherwise.
struct Harness
{
    // The pool's clock lambda reads this field through the captured this on each call, so h.now +=
    // 10 takes effect at once. A copied Harness would hold a pool still reading the clock of the
    // first one, so pass it by reference.
    qint64 now = 1000;
    double jitter = 0.5;
    ProxyPool pool;

    // Every member has replied once (to a source no test asks), so that
    // each takes any number of requests at a time.
    Harness(int count, bool sticky, double rate, bool proven = true)
        : pool(members(count), ProxyPool::Settings{sticky, rate}, [this] { return now; },
               [this] { return jitter; })
    {
        // The flag sits in the loop condition, so proven == false records nothing at all. Empty
        // counts as a reply even though it brings no words. These records also enter the figures,
        // one request per member.
        for (int i = 0; proven && i < count; ++i)
            pool.record(i, kProvingSource, FetchOutcome::Empty);
    }
    static constexpr int kProvingSource = 99;
};

} // namespace

// Lets the data tables store this enum in a QVariant, which addColumn and QFETCH work through.
Q_DECLARE_METATYPE(FetchOutcome)

class TestProxyPool : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared. A slot whose name ends in _data fills
    // the rows, and the slot of the same name without the suffix then runs once per row.
    void parseList_data();
    void parseList();
    void credentialsFromTheEnvironment();
    void rotation_data();
    void rotation();
    void restedLongestIsPerSource();
    void coolDowns_data();
    void coolDowns();
    void coolDownDoublesToOneHour();
    void jitterSpreadsCoolDowns();
    void answerClearsCoolDowns();
    void failuresUnderWayAddNothing();
    void stickyMovesOnOnlyWhenUnusable();
    void rateLimit_data();
    void rateLimit();
    void waitWhenNoneUsable();
    void takeHandsOutReservationsInOrder();
    void figuresPerMemberAndSource();
    void unansweredMemberIsPassedOver();
    void unprovenMemberTakesOneAtATime();
    void runRefusedForAnUnusableList_data();
    void runRefusedForAnUnusableList();
};

void TestProxyPool::parseList_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("count");
    // The two "first" columns are compared only when count is above 0, so rows that expect no
    // member leave them empty.
    QTest::addColumn<QString>("firstLabel");
    QTest::addColumn<QString>("firstEnv");
    // "direct" is a member in its own right, which is why three lines give a count of 3.
    QTest::newRow("direct and urls")
        << QStringList{"direct", "http://127.0.0.1:3128", "socks5h://h.example:1080"} << true
        << 3 << "direct" << "";
    // Lines are trimmed before they are judged: the indented # line is still a comment, and the
    // label comes out without the spaces around the URL.
    QTest::newRow("blank lines and comments")
        << QStringList{"", "  # office", " https://p:443 ", "\t"} << true << 1 << "https://p:443"
        << "";
    // Two spaces between the words are accepted, and the label is the URL alone, without the
    // option behind it.
    QTest::newRow("credentials from a variable")
        << QStringList{"http://p:8080  credentials-env=PROXY_A"} << true << 1 << "http://p:8080"
        << "PROXY_A";
    // One bad line refuses the whole list: the count is 0 although "direct" before it is valid.
    QTest::newRow("credentials in the url")
        << QStringList{"direct", "http://u:secret@p:8080"} << false << 0 << "" << "";
    QTest::newRow("bad variable name")
        << QStringList{"http://p:8080 credentials-env=A-B"} << false << 0 << "" << "";
    QTest::newRow("something else after the url")
        << QStringList{"http://p:8080 password=x"} << false << 0 << "" << "";
    QTest::newRow("three words") << QStringList{"http://p:8080 a b"} << false << 0 << "" << "";
    QTest::newRow("unknown scheme") << QStringList{"ftp://p:21"} << false << 0 << "" << "";
    QTest::newRow("no port") << QStringList{"socks5://p"} << false << 0 << "" << "";
    // No lines is not a parse error, just a list without members. Refusing to run with such a list
    // is left to proxyRefusal().
    QTest::newRow("empty list") << QStringList{} << true << 0 << "" << "";
}

void TestProxyPool::parseList()
{
    QFETCH(QStringList, lines);
    QFETCH(bool, ok);
    QFETCH(int, count);
    QFETCH(QString, firstLabel);
    QFETCH(QString, firstEnv);
    const tProxyList list = parseProxyList(lines);
    // The error text is the only sign of failure, so it must be empty exactly when the list was
    // accepted.
    QCOMPARE(list.error.isEmpty(), ok);
    QCOMPARE(list.members.size(), count);
    // first() must not be called on an empty list, so rows without members stop short of it.
    if (count > 0) {
        QCOMPARE(list.members.first().label(), firstLabel);
        QCOMPARE(list.members.first().credentialsEnv, firstEnv);
    }
    // An error names the line, never its text (it may hold a password).
    QVERIFY(!list.error.contains(QStringLiteral("secret")));
    // Errors open with the line's position, the same form as the "第 2 行" expected of
    // proxyRefusal() further down.
    if (!ok)
        QVERIFY(list.error.startsWith(QStringLiteral("第 ")));
}

void TestProxyPool::credentialsFromTheEnvironment()
{
    const tProxyList list = parseProxyList({"http://p:8080 credentials-env=PA", "direct"});
    QCOMPARE(list.members.size(), 2);
    // Stands in for the process environment: PA has a value, and other names give an empty array,
    // which is how an unset variable looks to proxyCredentials().
    const auto env = [](const char *name) {
        return QByteArray(name) == "PA" ? QByteArray("user:pw") : QByteArray();
    };
    // Starts as true so that the next check proves the call writes false on success, rather than
    // leaving the flag alone.
    bool missing = true;
    QCOMPARE(proxyCredentials(list.members[0], env, &missing), QStringLiteral("user:pw"));
    QVERIFY(!missing);
    // An empty result has two meanings, told apart only by the flag: this member names no
    // variable, so nothing is missing.
    QCOMPARE(proxyCredentials(list.members[1], env, &missing), QString());
    QVERIFY(!missing);
    tProxyMember unset = list.members[0];
    // Here a variable is named but has no value. The string is empty as before, yet the flag must
    // now be true.
    unset.credentialsEnv = QStringLiteral("NOT_SET_HERE");
    QCOMPARE(proxyCredentials(unset, env, &missing), QString());
    QVERIFY(missing);
}

void TestProxyPool::rotation_data()
{
    QTest::addColumn<bool>("sticky");
    QTest::addColumn<QList<int>>("expected");
    // Seven picks over three members go round twice and begin a third round.
    QTest::newRow("rotating") << false << QList<int>{0, 1, 2, 0, 1, 2, 0};
    QTest::newRow("sticky") << true << QList<int>{0, 0, 0, 0, 0, 0, 0};
}

void TestProxyPool::rotation()
{
    QFETCH(bool, sticky);
    QFETCH(QList<int>, expected);
    // A rate of 0 means no limit, so nothing but the rotation decides who is picked.
    Harness h(3, sticky, 0);
    QList<int> picked;
    // Several in the same millisecond rotate as well.
    for (int i = 0; i < expected.size(); ++i) {
        picked.append(h.pool.reserve(0));
        // The clock moves after every second pick: picks 0 and 1 fall at 1000, 2 and 3 at 1001, 4
        // and 5 at 1002. At pick 5, members 2 and 0 were both last used at 1001, and 2 is expected
        // because it was used first. Comparing times and then the lower index would wrongly give
        // 0.
        h.now += i % 2;
    }
    QCOMPARE(picked, expected);
}

void TestProxyPool::restedLongestIsPerSource()
{
    Harness h(2, false, 0);
    // With nobody used yet, the lowest index goes first.
    QCOMPARE(h.pool.reserve(0), 0);
    h.now += 10;
    // Member 0 has never served source 1: it has rested longest for it.
    QCOMPARE(h.pool.reserve(1), 0);
    h.now += 10;
    // Each source continues its own round, so member 1 is next for both, whatever the other source
    // did in between.
    QCOMPARE(h.pool.reserve(0), 1);
    QCOMPARE(h.pool.reserve(1), 1);
}

void TestProxyPool::coolDowns_data()
{
    QTest::addColumn<FetchOutcome>("outcome");
    // -1 stands for a reply without Retry-After; the pool then uses its own 60 s first step.
    QTest::addColumn<qint64>("retryAfterMs");
    QTest::addColumn<bool>("sameSource");   // member still usable for the source
    QTest::addColumn<bool>("otherSource");  // ... and for another one
    QTest::addColumn<qint64>("remainingMs"); // for the source
    // A failed connection or a time-out says nothing about the source, so the member is barred for
    // every source. The refusals in the rows below bar it only for the source that sent them.
    QTest::newRow("connection failed") << FetchOutcome::ConnectFailed << qint64(-1) << false
                                       << false << qint64(60000);
    QTest::newRow("time-out") << FetchOutcome::Timeout << qint64(-1) << false << false
                              << qint64(60000);
    QTest::newRow("403") << FetchOutcome::Http403 << qint64(-1) << false << true << qint64(60000);
    // The service's own figure replaces the default even when it is shorter: 5 s, not 60 s.
    QTest::newRow("429 with Retry-After")
        << FetchOutcome::Http429 << qint64(5000) << false << true << qint64(5000);
    // Three hours asked for, one hour applied: the cap holds for Retry-After as well as for the
    // doubling.
    QTest::newRow("Retry-After over an hour")
        << FetchOutcome::Http429 << qint64(3 * 3600 * 1000) << false << true
        << qint64(3600 * 1000);
    QTest::newRow("reply stopped matching")
        << FetchOutcome::NoMatch << qint64(-1) << false << true << qint64(60000);
    QTest::newRow("server error is the source's") << FetchOutcome::Http5xx << qint64(-1) << true
                                                   << true << qint64(0);
    QTest::newRow("answer") << FetchOutcome::Ok << qint64(-1) << true << true << qint64(0);
}

void TestProxyPool::coolDowns()
{
    QFETCH(FetchOutcome, outcome);
    QFETCH(qint64, retryAfterMs);
    QFETCH(bool, sameSource);
    QFETCH(bool, otherSource);
    QFETCH(qint64, remainingMs);
    Harness h(2, false, 0);
    h.pool.record(0, 3, outcome, retryAfterMs);
    // Read before picks() runs, because that moves the clock: 4 ms later only 59996 of 60000 would
    // be left.
    QCOMPARE(h.pool.cooldownRemainingMs(0, 3), remainingMs);
    // Member 1 is the only choice when 0 may not serve.
    auto picks = [&](int source) {
        QSet<int> seen;
        for (int i = 0; i < 4; ++i) {
            seen.insert(h.pool.reserve(source));
            h.now += 1;
        }
        return seen.contains(0);
    };
    QCOMPARE(picks(3), sameSource);
    QCOMPARE(picks(4), otherSource);
    // Over when its time is up.
    h.now += remainingMs + 1;
    // Once the end has passed the remainder is 0, not a negative number.
    QCOMPARE(h.pool.cooldownRemainingMs(0, 3), qint64(0));
    QVERIFY(picks(3));
}

// Each new failure after a finished cool-down doubles the last one: 60, 120 and so on up to 1920
// s. The next would be 3840 s and is cut to 3600, where it stays.
void TestProxyPool::coolDownDoublesToOneHour()
{
    Harness h(1, false, 0);
    QList<qint64> seen;
    for (int i = 0; i < 8; ++i) {
        h.pool.record(0, 0, FetchOutcome::Http403);
        const qint64 remaining = h.pool.cooldownRemainingMs(0, 0);
        seen.append(remaining / 1000);
        h.now += remaining; // over, so the next failure counts
    }
    QCOMPARE(seen, (QList<qint64>{60, 120, 240, 480, 960, 1920, 3600, 3600}));
}

void TestProxyPool::jitterSpreadsCoolDowns()
{
    Harness low(1, false, 0);
    // Must be set before record(), since that is where the length of the cool-down is fixed.
    low.jitter = 0.0;
    low.pool.record(0, 0, FetchOutcome::Timeout);
    Harness high(1, false, 0);
    high.jitter = 0.999;
    high.pool.record(0, 0, FetchOutcome::Timeout);
    // Jitter 0 gives a factor of 0.9, so 60000 becomes 54000. Towards 1 the factor nears 1.1:
    // 0.999 gives about 65988, inside the bounds below.
    QCOMPARE(low.pool.cooldownRemainingMs(0), qint64(54000));
    QVERIFY(high.pool.cooldownRemainingMs(0) > 65900);
    QVERIFY(high.pool.cooldownRemainingMs(0) <= 66000);
}

void TestProxyPool::answerClearsCoolDowns()
{
    Harness h(1, false, 0);
    h.pool.record(0, 0, FetchOutcome::Http403);
    h.pool.record(0, 1, FetchOutcome::NoMatch);
    // Lands exactly on the end of the first cool-down, which already counts as over. One
    // millisecond earlier the next 403 would count as under way and not double anything.
    h.now += 60000;
    h.pool.record(0, 0, FetchOutcome::Http403); // second: 120 s
    h.pool.record(0, 3, FetchOutcome::Timeout);
    QCOMPARE(h.pool.cooldownRemainingMs(0, 0), qint64(120000));
    QVERIFY(!h.pool.usableFor(0));
    // Source 2 has no failure of its own; the time-out alone blocks the member for it.
    QVERIFY(!h.pool.usableFor(2));
    // An answer for another source: the member works again for every
    // source, but source 0 still refuses it.
    h.pool.record(0, 2, FetchOutcome::Ok);
    QVERIFY(h.pool.usableFor(2));
    QCOMPARE(h.pool.cooldownRemainingMs(0, 0), qint64(120000));
    // A late answer of source 0 itself (a request already under way).
    h.pool.record(0, 0, FetchOutcome::Empty);
    QCOMPARE(h.pool.cooldownRemainingMs(0, 0), qint64(0));
    QVERIFY(h.pool.usableFor(0));
    // The count starts again: the next failure is back to 60 s.
    h.pool.record(0, 0, FetchOutcome::Http403);
    QCOMPARE(h.pool.cooldownRemainingMs(0, 0), qint64(60000));
}

void TestProxyPool::failuresUnderWayAddNothing()
{
    Harness h(1, false, 0);
    for (int i = 0; i < 10; ++i)
        h.pool.record(0, 0, FetchOutcome::ConnectFailed);
    // Ten failures at one moment start one cool-down. If each of them doubled it, the member would
    // be out for an hour instead of 60 s. The figures still count all ten.
    QCOMPARE(h.pool.cooldownRemainingMs(0), qint64(60000));
    QCOMPARE(h.pool.figures(0).connectFailures, 10);
    // A longer Retry-After still moves a source's end.
    h.pool.record(0, 1, FetchOutcome::Http429, 10000);
    h.pool.record(0, 1, FetchOutcome::Http429, 90000);
    QCOMPARE(h.pool.cooldownRemainingMs(0, 1), qint64(90000));
}

void TestProxyPool::stickyMovesOnOnlyWhenUnusable()
{
    Harness h(3, true, 0);
    QCOMPARE(h.pool.reserve(0), 0);
    h.pool.record(0, 0, FetchOutcome::Ok);
    QCOMPARE(h.pool.reserve(0), 0);
    h.pool.record(0, 0, FetchOutcome::Http429);
    QCOMPARE(h.pool.reserve(0), 1);
    // The replacement becomes the source's new steady member, so the second call stays on 1.
    QCOMPARE(h.pool.reserve(0), 1);
    // Another source still keeps member 0.
    QCOMPARE(h.pool.reserve(1), 0);
    QCOMPARE(h.pool.reserve(1), 0);
}

void TestProxyPool::rateLimit_data()
{
    QTest::addColumn<double>("rate");
    QTest::addColumn<int>("members");
    QTest::addColumn<bool>("sticky");
    QTest::addColumn<int>("expected"); // requests of one source in one second
    // Slots are spread evenly rather than given in a burst: at 2 a second they lie 500 ms apart,
    // at 0 and 500.
    QTest::newRow("2/s, one member") << 2.0 << 1 << false << 2;
    QTest::newRow("2/s, three members") << 2.0 << 3 << false << 6;
    QTest::newRow("10/s, two members") << 10.0 << 2 << false << 20;
    // One slot every 2000 ms: each of the four members serves once within the second.
    QTest::newRow("0.5/s, four members") << 0.5 << 4 << false << 4;
    // Waiting for a rate slot is no reason to leave a sticky member, so the two others add
    // nothing.
    QTest::newRow("sticky keeps to one member's rate") << 2.0 << 3 << true << 2;
    QTest::newRow("no limit") << 0.0 << 1 << false << 1000;
}

void TestProxyPool::rateLimit()
{
    QFETCH(double, rate);
    QFETCH(int, members);
    QFETCH(bool, sticky);
    QFETCH(int, expected);
    Harness h(members, sticky, rate);
    int granted = 0;
    const qint64 start = h.now;
    // Asks once per millisecond and leaves out the last instant: at 2 a second the slot at start +
    // 1000 would make it 3.
    for (; h.now < start + 1000; ++h.now) {
        if (h.pool.reserve(0) >= 0)
            ++granted;
    }
    QCOMPARE(granted, expected);
    // Another source has its own allowance.
    if (rate > 0)
        QVERIFY(h.pool.reserve(1) >= 0);
}

void TestProxyPool::waitWhenNoneUsable()
{
    Harness h(2, false, 4.0);
    // 0 means that a member can be reserved now.
    QCOMPARE(h.pool.waitMs(0), qint64(0));
    QCOMPARE(h.pool.reserve(0), 0);
    QCOMPARE(h.pool.reserve(0), 1);
    QCOMPARE(h.pool.reserve(0), -1);
    QCOMPARE(h.pool.waitMs(0), qint64(250)); // the next rate slot
    // usableFor() looks at cool-downs and not at rate slots: here reserve() gives -1, yet the
    // source only has to wait.
    QVERIFY(h.pool.usableFor(0));
    h.pool.record(0, 0, FetchOutcome::Http403);
    h.pool.record(1, 0, FetchOutcome::ConnectFailed);
    QVERIFY(!h.pool.usableFor(0));
    QCOMPARE(h.pool.waitMs(0), qint64(60000));
    // Member 1 is down for every source; member 0 still serves source 1.
    QVERIFY(h.pool.usableFor(1));
    QCOMPARE(h.pool.reserve(1), 0);
    // Member 0 has just used its slot for source 1, and member 1 is cooling down.
    QCOMPARE(h.pool.reserve(1), -1);
}

void TestProxyPool::takeHandsOutReservationsInOrder()
{
    Harness h(3, false, 0);
    QCOMPARE(h.pool.reserve(0), 0);
    h.now += 1;
    QCOMPARE(h.pool.reserve(0), 1);
    // Reservations are handed out first in, first out, per source: 0 was reserved before 1.
    QCOMPARE(h.pool.take(0), 0);
    QCOMPARE(h.pool.take(0), 1);
    // Nothing reserved: take picks one itself.
    h.now += 1;
    QCOMPARE(h.pool.take(0), 2);
    // A pool without members must give -1 and never an index that a caller would use on an empty
    // list.
    ProxyPool empty({}, ProxyPool::Settings{});
    QCOMPARE(empty.take(0), -1);
}

void TestProxyPool::figuresPerMemberAndSource()
{
    // Left unproven because the Harness's own records would raise each request count by one.
    Harness h(2, false, 0, false);
    h.pool.record(1, 0, FetchOutcome::Http403);
    h.pool.record(1, 2, FetchOutcome::Ok);
    h.pool.record(1, 2, FetchOutcome::Timeout);
    // A cancelled request says nothing about the member and is not counted: four records, three
    // requests. The time-out counts among the connection failures.
    h.pool.record(1, 2, FetchOutcome::Cancelled);
    QCOMPARE(h.pool.figures(1).requests, 3);
    QCOMPARE(h.pool.figures(1).failures(), 2);
    QCOMPARE(h.pool.figures(1, 0).refusals403, 1);
    QCOMPARE(h.pool.figures(1, 2).connectFailures, 1);
    QCOMPARE(h.pool.figures(0).requests, 0);
}

void TestProxyPool::unansweredMemberIsPassedOver()
{
    Harness h(2, true, 0);
    qint64 ticket = 0;
    QCOMPARE(h.pool.take(0, &ticket), 0);
    h.now += ProxyPool::kSilentAfterMs - 1;
    QCOMPARE(h.pool.reserve(0), 0); // still within the hold: sticky keeps it
    // Turns the reservation into a second request, taken 1 ms before the first one reaches the
    // hold.
    QCOMPARE(h.pool.take(0), 0);
    h.now += 1;
    // Unanswered for the hold: passed over for every source, sticky or not.
    QCOMPARE(h.pool.reserve(0), 1);
    QCOMPARE(h.pool.reserve(1), 1);
    // Silence only passes the member over. It starts no cool-down, so the source isn't given up.
    QVERIFY(h.pool.usableFor(0));
    // The ticket ends the first request alone; the second, now 1 ms old, stays open.
    h.pool.release(0, ticket);
    // The second request (taken later) is not overdue yet.
    QCOMPARE(h.pool.reserve(2), 0);
}

void TestProxyPool::unprovenMemberTakesOneAtATime()
{
    Harness h(2, false, 0, false);
    QCOMPARE(h.pool.reserve(0), 0);
    QCOMPARE(h.pool.reserve(0), 1);
    QCOMPARE(h.pool.reserve(1), -1); // both have a request out and no reply yet
    qint64 ticket = 0;
    QCOMPARE(h.pool.take(0, &ticket), 0);
    // Taking the reservation doesn't free the member: it stays occupied until a reply is recorded.
    QCOMPARE(h.pool.reserve(0), -1);
    h.pool.release(0, ticket);
    h.pool.record(0, 0, FetchOutcome::Http403); // a reply, if a refusal
    QCOMPARE(h.pool.reserve(1), 0);
    QCOMPARE(h.pool.reserve(1), 0); // proven: any number at a time
    // A failed connection makes it unproven again (after its cool-down).
    h.pool.record(0, 1, FetchOutcome::ConnectFailed);
    h.now += ProxyPool::kMaxCooldownMs;
    // The reservation outlived the hour that passed and everything recorded for member 0.
    QCOMPARE(h.pool.take(0), 1); // member 1's reservation from the start
    QCOMPARE(h.pool.reserve(2), 0);
    // Member 0 is held by the reservation just made, and member 1 by the request taken above.
    QCOMPARE(h.pool.reserve(2), -1);
}

void TestProxyPool::runRefusedForAnUnusableList_data()
{
    QTest::addColumn<bool>("on");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QString>("named"); // in the reason; empty: the run may start
    // proxyRefusal() is given only the options, so the variables must be in the real environment
    // before the rows run. The second one is removed in case the shell had set it.
    qputenv("LEXIFOLD_TEST_PROXY_SET", "u:p");
    qunsetenv("LEXIFOLD_TEST_PROXY_UNSET");
    // With the pool off the list isn't judged, not even for a password in a URL.
    QTest::newRow("off, whatever the list") << false << QStringList{"http://u:pw@h:1"} << "";
    QTest::newRow("usable") << true << QStringList{"direct", "socks5://h:1080"} << "";
    QTest::newRow("variable set")
        << true << QStringList{"http://h:1 credentials-env=LEXIFOLD_TEST_PROXY_SET"} << "";
    QTest::newRow("variable unset")
        << true << QStringList{"http://h:1 credentials-env=LEXIFOLD_TEST_PROXY_UNSET"}
        << "LEXIFOLD_TEST_PROXY_UNSET";
    // A list of nothing but comments parses without error, yet it is refused here.
    QTest::newRow("empty") << true << QStringList{"# nothing"} << "代理列表是空的";
    QTest::newRow("password") << true << QStringList{"direct", "http://u:pw@h:1"} << "第 2 行";
}

// An unusable list keeps the run from starting: it never falls back to
// direct connections.
void TestProxyPool::runRefusedForAnUnusableList()
{
    QFETCH(bool, on);
    QFETCH(QStringList, list);
    QFETCH(QString, named);
    tHarvestOptions options;
    options.proxyPoolOn = on;
    options.proxyList = list;
    const QString refusal = proxyRefusal(options);
    QCOMPARE(refusal.isEmpty(), named.isEmpty());
    // contains() is true for an empty string, so for rows that may start the comparison above is
    // the real check.
    QVERIFY2(refusal.contains(named), qPrintable(refusal));
    QVERIFY(!refusal.contains(QStringLiteral("pw")));
}

// Supplies main() without a GUI. The .moc include after it is needed because the Q_OBJECT class is
// defined in this source file.
QTEST_GUILESS_MAIN(TestProxyPool)
#include "tst_proxypool.moc"

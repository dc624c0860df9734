/*
 * Tests the code that sorts a finished fetch into a FetchOutcome, reads Retry-After values, and
 * keeps figures per source in SourceHealth. Most SourceHealth tests feed outcomes through record()
 * and then compare a snapshot, a summary or a tooltip, with beginRun() drawing the line between
 * run figures and totals. Each test builds its own SourceHealth, so the tests share no state and
 * may run in any order. Tests that depend on pauses hand in a FakeClock and move it by hand. The
 * last test leaves this pattern and records from several threads while another one reads.
 */
#include "fetchoutcome.h"
#include "healthreport.h"
#include "sourcehealth.h"

#include <QtTest>

#include <curl/curl.h>

#include <atomic>
#include <thread>
#include <vector>

// Test tables hold their cells by meta type, so both enums are declared to it before the first
// addColumn or QFETCH names them. The macro specialises a global template and has to stay outside
// the anonymous namespace below.
Q_DECLARE_METATYPE(FetchOutcome)
Q_DECLARE_METATYPE(SourceStatus)

namespace {

// Built in UTC, so the expected waits do not shift with the time zone of the machine running the
// tests.
qint64 epochMs(int year, int month, int day, int h, int m, int s)
{
    return QDateTime(QDate(year, month, day), QTime(h, m, s), Qt::UTC).toMSecsSinceEpoch();
}

// A clock the test moves by hand.
struct FakeClock
{
    // In milliseconds. It moves only when a test adds to it, so a pause never runs out because a
    // test was slow.
    qint64 now = 1000000;
    SourceBackoff::Clock fn()
    {
        // The returned function holds a pointer to this object and reads the time anew on each
        // call. The FakeClock must therefore stay in place and outlive the SourceHealth that uses
        // it; the tests ensure this by declaring the clock first, so it is destroyed last.
        return [this] { return now; };
    }
};

// "ok", "empty", "to" (timeout), "403", "429", "nomatch", "cancel".
FetchOutcome outcomeCode(const QString &code)
{
    if (code == QLatin1String("ok"))
        return FetchOutcome::Ok;
    if (code == QLatin1String("empty"))
        return FetchOutcome::Empty;
    if (code == QLatin1String("to"))
        return FetchOutcome::Timeout;
    if (code == QLatin1String("403"))
        return FetchOutcome::Http403;
    if (code == QLatin1String("429"))
        return FetchOutcome::Http429;
    if (code == QLatin1String("nomatch"))
        return FetchOutcome::NoMatch;
    if (code == QLatin1String("cancel"))
        return FetchOutcome::Cancelled;
    // A mistyped code in a table ends the test program here instead of passing as some valid
    // outcome. The return below is never reached.
    qFatal("unknown outcome code");
    return FetchOutcome::Ok;
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot whose name ends in _data
// is not a test itself: it fills the table for the slot of the same name without the suffix, which
// then runs once per row. Rename both together, or the test finds no data.
class TestSourceHealth : public QObject
{
    Q_OBJECT

private slots:
    void classify_data();
    void classify();
    void failureKinds();
    void parseRetryAfter_data();
    void parseRetryAfter();
    void retryAfterOnlyFor429And503_data();
    void retryAfterOnlyFor429And503();
    void runAndTotalFigures();
    void requestOfAnEarlierRunStaysOutOfTheRun();
    void closingLinesNameWordsNotAsked();
    void unknownSourcesReadZero();
    void median_data();
    void median();
    void medianSkipsUntimedReplies();
    void medianKeepsOnlyRecentSamples();
    void medianOfRunAndTotalDiffer();
    void status_data();
    void status();
    void failureSummary();
    void tooltip();
    void concurrentRecording();
};

// Beyond the single outcomes, the rows fix which fact wins when several hold at once. Adding a
// kind of outcome means deciding its rank here as well, not just its plain case.
void TestSourceHealth::classify_data()
{
    // The curl code travels as a plain int, which is why each row casts it; that way CURLcode
    // needs no meta type declaration.
    QTest::addColumn<int>("curlCode");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("tooBig");
    QTest::addColumn<bool>("cancelled");
    QTest::addColumn<bool>("hasContent");
    QTest::addColumn<int>("items");
    QTest::addColumn<bool>("marker");
    QTest::addColumn<FetchOutcome>("expected");

    using O = FetchOutcome;
    QTest::newRow("200 with items") << int(CURLE_OK) << 200 << false << false << true << 3 << false << O::Ok;
    QTest::newRow("200 empty marker") << int(CURLE_OK) << 200 << false << false << true << 0 << true << O::Empty;
    // With the marker set, the two items found do not count and the reply is still Empty.
    QTest::newRow("marker beats items") << int(CURLE_OK) << 200 << false << false << true << 2 << true << O::Empty;
    // An empty body is an answer with nothing in it. The same status with content but no item, two
    // rows down, is NoMatch, so hasContent alone separates the two.
    QTest::newRow("200 empty body") << int(CURLE_OK) << 200 << false << false << false << 0 << false << O::Empty;
    QTest::newRow("204") << int(CURLE_OK) << 204 << false << false << false << 0 << false << O::Empty;
    QTest::newRow("200 content no item") << int(CURLE_OK) << 200 << false << false << true << 0 << false << O::NoMatch;
    // curl gives status 0 when it saw no HTTP response code. With CURLE_OK that is judged by
    // content, just like a 200.
    QTest::newRow("no status, items") << int(CURLE_OK) << 0 << false << false << true << 1 << false << O::Ok;
    QTest::newRow("no status, no item") << int(CURLE_OK) << 0 << false << false << true << 0 << false << O::NoMatch;
    // An error status beats whatever was parsed: four items on a 403 are ignored, as is the marker
    // on the 503 below.
    QTest::newRow("403 even with items") << int(CURLE_OK) << 403 << false << false << true << 4 << false << O::Http403;
    QTest::newRow("429") << int(CURLE_OK) << 429 << false << false << true << 0 << false << O::Http429;
    QTest::newRow("404") << int(CURLE_OK) << 404 << false << false << true << 0 << false << O::Http4xx;
    QTest::newRow("400") << int(CURLE_OK) << 400 << false << false << false << 0 << false << O::Http4xx;
    QTest::newRow("500") << int(CURLE_OK) << 500 << false << false << true << 0 << false << O::Http5xx;
    QTest::newRow("503 with marker") << int(CURLE_OK) << 503 << false << false << true << 0 << true << O::Http5xx;
    QTest::newRow("302 final") << int(CURLE_OK) << 302 << false << false << false << 0 << false << O::HttpRedirect;
    QTest::newRow("301 final") << int(CURLE_OK) << 301 << false << false << true << 0 << false << O::HttpRedirect;
    // Statuses outside 200 to 599 have no class of their own and fall to NetworkOther, even when
    // an item was found, as in the next row.
    QTest::newRow("101 final") << int(CURLE_OK) << 101 << false << false << false << 0 << false << O::NetworkOther;
    QTest::newRow("status 600") << int(CURLE_OK) << 600 << false << false << true << 1 << false << O::NetworkOther;
    QTest::newRow("resolve host") << int(CURLE_COULDNT_RESOLVE_HOST) << 0 << false << false << false << 0 << false << O::ConnectFailed;
    QTest::newRow("resolve proxy") << int(CURLE_COULDNT_RESOLVE_PROXY) << 0 << false << false << false << 0 << false << O::ConnectFailed;
    QTest::newRow("connect") << int(CURLE_COULDNT_CONNECT) << 0 << false << false << false << 0 << false << O::ConnectFailed;
    // The status line had arrived before time ran out. The curl code decides, so a 200 with part
    // of a body is still a Timeout.
    QTest::newRow("timeout") << int(CURLE_OPERATION_TIMEDOUT) << 200 << false << false << true << 0 << false << O::Timeout;
    QTest::newRow("tls connect") << int(CURLE_SSL_CONNECT_ERROR) << 0 << false << false << false << 0 << false << O::Tls;
    QTest::newRow("peer verification") << int(CURLE_PEER_FAILED_VERIFICATION) << 0 << false << false << false << 0 << false << O::Tls;
    QTest::newRow("cacert file") << int(CURLE_SSL_CACERT_BADFILE) << 0 << false << false << false << 0 << false << O::Tls;
    QTest::newRow("pinned key") << int(CURLE_SSL_PINNEDPUBKEYNOTMATCH) << 0 << false << false << false << 0 << false << O::Tls;
    // curl reports a write error when the write callback refuses data. Only the tooBig flag tells
    // a size limit from another write failure: the same code without the flag, two rows down, is
    // NetworkOther.
    QTest::newRow("write error, too big") << int(CURLE_WRITE_ERROR) << 200 << true << false << true << 0 << false << O::TooBig;
    QTest::newRow("ok but too big") << int(CURLE_OK) << 200 << true << false << true << 5 << false << O::TooBig;
    QTest::newRow("write error alone") << int(CURLE_WRITE_ERROR) << 200 << false << false << true << 0 << false << O::NetworkOther;
    // Both facts hold here, and the timeout is the one reported.
    QTest::newRow("timeout beats too big") << int(CURLE_OPERATION_TIMEDOUT) << 200 << true << false << true << 0 << false << O::Timeout;
    QTest::newRow("cancelled abort") << int(CURLE_ABORTED_BY_CALLBACK) << 0 << false << true << false << 0 << false << O::Cancelled;
    // Cancelling wins even over a complete reply with three items, so such a request counts
    // neither as an answer nor as a failure.
    QTest::newRow("cancelled after reply") << int(CURLE_OK) << 200 << false << true << true << 3 << false << O::Cancelled;
    QTest::newRow("cancelled beats too big") << int(CURLE_WRITE_ERROR) << 200 << true << true << true << 0 << false << O::Cancelled;
    // The abort code alone does not prove a cancel; without the flag it is an ordinary network
    // failure.
    QTest::newRow("abort not by us") << int(CURLE_ABORTED_BY_CALLBACK) << 0 << false << false << false << 0 << false << O::NetworkOther;
    QTest::newRow("recv error") << int(CURLE_RECV_ERROR) << 200 << false << false << true << 2 << false << O::NetworkOther;
    QTest::newRow("got nothing") << int(CURLE_GOT_NOTHING) << 0 << false << false << false << 0 << false << O::NetworkOther;
    // The curl error outranks the 302 here. HttpRedirect is left for transfers that ended without
    // error on a redirect status.
    QTest::newRow("too many redirects") << int(CURLE_TOO_MANY_REDIRECTS) << 302 << false << false << false << 0 << false << O::NetworkOther;
    // The one curl error whose status still matters: curl returns it when told to fail on HTTP
    // errors, so 404 and 429 must land in the same classes as with CURLE_OK.
    QTest::newRow("fail-on-error 404") << int(CURLE_HTTP_RETURNED_ERROR) << 404 << false << false << false << 0 << false << O::Http4xx;
    QTest::newRow("fail-on-error 429") << int(CURLE_HTTP_RETURNED_ERROR) << 429 << false << false << false << 0 << false << O::Http429;
}

void TestSourceHealth::classify()
{
    QFETCH(int, curlCode);
    QFETCH(int, status);
    QFETCH(bool, tooBig);
    QFETCH(bool, cancelled);
    QFETCH(bool, hasContent);
    QFETCH(int, items);
    QFETCH(bool, marker);
    QFETCH(FetchOutcome, expected);
    QCOMPARE(classifyFetch(curlCode, status, tooBig, cancelled, hasContent, items, marker),
             expected);
}

void TestSourceHealth::failureKinds()
{
    // Walks the enum by number, which relies on its values running from 0 without gaps and on
    // kFetchOutcomeCount matching them.
    for (int i = 0; i < kFetchOutcomeCount; ++i) {
        const FetchOutcome outcome = FetchOutcome(i);
        const bool answer = outcome == FetchOutcome::Ok || outcome == FetchOutcome::Empty;
        // Three groups: answers (Ok, Empty), Cancelled, and failures as the rest. A newly added
        // kind is expected to be a failure unless this line is changed too.
        QCOMPARE(isFailure(outcome), !answer && outcome != FetchOutcome::Cancelled);
        // The number is printed on failure because the label, being empty, could not say which
        // kind is missing one.
        QVERIFY2(!outcomeLabel(outcome).isEmpty(), qPrintable(QString::number(i)));
    }
    QCOMPARE(outcomeLabel(FetchOutcome::Timeout), QStringLiteral("超时"));
    QCOMPARE(outcomeLabel(FetchOutcome::Http429), QStringLiteral("HTTP 429"));
}

void TestSourceHealth::parseRetryAfter_data()
{
    // Results are in milliseconds and have three ranges: -1 for a value that cannot be used, 0 for
    // no wait, and otherwise a wait of at most 600000, which is ten minutes.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("seconds") << QByteArray("120") << qint64(120000);
    QTest::newRow("seconds padded") << QByteArray(" 5 ") << qint64(5000);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    QTest::newRow("ten minutes") << QByteArray("600") << qint64(600000);
    QTest::newRow("over the cap") << QByteArray("601") << qint64(600000);
    // Twenty digits do not fit in 64 bits. The value is still a valid number of seconds, so it is
    // capped rather than wrapped or rejected.
    QTest::newRow("huge") << QByteArray("99999999999999999999") << qint64(600000);
    // Leading zeros must not make a small number look huge, so the count of digits alone cannot
    // decide whether the cap applies.
    QTest::newRow("zero-padded seconds") << QByteArray("0000000005") << qint64(5000);
    QTest::newRow("many leading zeros") << QByteArray("000000000000000000000000000007")
                                        << qint64(7000);
    QTest::newRow("zero-padded zero") << QByteArray("0000000000") << qint64(0);
    // Read in base 10: 10 seconds, not the 8 that a parser guessing the base would return.
    QTest::newRow("not octal") << QByteArray("010") << qint64(10000);
    QTest::newRow("zero-padded, over the cap") << QByteArray("0000000601") << qint64(600000);
    QTest::newRow("zero-padded, huge") << QByteArray("0099999999999") << qint64(600000);
    // 2024-03-01 was a Friday; "now" is 12:00:00 GMT that day.
    QTest::newRow("IMF date") << QByteArray("Fri, 01 Mar 2024 12:01:30 GMT") << qint64(90000);
    // The same moment in the second of three date forms. It is 90 seconds after the fixed now,
    // hence 90000, and the two-digit year 24 has to come out as 2024.
    QTest::newRow("RFC 850 date") << QByteArray("Friday, 01-Mar-24 12:01:30 GMT") << qint64(90000);
    QTest::newRow("asctime date") << QByteArray("Fri Mar  1 12:01:30 2024") << qint64(90000);
    // A well-formed date that has passed means the wait is over, so it gives 0 and not -1.
    QTest::newRow("date in the past") << QByteArray("Fri, 01 Mar 2024 11:00:00 GMT") << qint64(0);
    QTest::newRow("date past the cap") << QByteArray("Sat, 02 Mar 2024 12:00:00 GMT") << qint64(600000);
    // This moment is exactly -1 seconds from the epoch, a value easily mistaken for a parse error.
    // It has to be treated as a date in the past.
    QTest::newRow("date before 1970") << QByteArray("Wed, 31 Dec 1969 23:59:59 GMT") << qint64(0);
    QTest::newRow("date in 1900") << QByteArray("Mon, 01 Jan 1900 00:00:00 GMT") << qint64(0);
    QTest::newRow("asctime date in year 1") << QByteArray("Mon Jan  1 00:00:00 0001") << qint64(0);
    // The cap also covers dates thousands of years away, so the difference must not overflow on
    // the way there.
    QTest::newRow("date in 9999") << QByteArray("Fri, 31 Dec 9999 23:59:59 GMT") << qint64(600000);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
    QTest::newRow("word") << QByteArray("soon") << qint64(-1);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1);
    QTest::newRow("digits and junk") << QByteArray("12abc") << qint64(-1);
    // Impossible dates are rejected and not rolled over: 31 February must not become 2 March.
    QTest::newRow("no such day") << QByteArray("Fri, 31 Feb 2024 12:00:00 GMT") << qint64(-1);
    QTest::newRow("no such hour") << QByteArray("Fri, 01 Mar 2024 25:00:00 GMT") << qint64(-1);
    QTest::newRow("no such month") << QByteArray("Fri, 01 Foo 2024 12:00:00 GMT") << qint64(-1);
    // The weekday is a required part of the date form, though the rest of this value would name a
    // valid moment.
    QTest::newRow("no weekday") << QByteArray("01 Mar 2024 12:01:30 GMT") << qint64(-1);
    QTest::newRow("no time") << QByteArray("Fri, 01 Mar 2024 GMT") << qint64(-1);
    QTest::newRow("extra number") << QByteArray("Fri, 01 Mar 2024 12:01:30 GMT 7") << qint64(-1);
}

void TestSourceHealth::parseRetryAfter()
{
    QFETCH(QByteArray, value);
    QFETCH(qint64, expected);
    // The current time is passed in, so date values give the same wait on whatever day the test
    // runs.
    QCOMPARE(parseRetryAfterMs(value, epochMs(2024, 3, 1, 12, 0, 0)), expected);
}

// The same value of 30 is tried with several statuses to show that the status decides first. An
// unusable or absent value gives -1 even where the header counts.
void TestSourceHealth::retryAfterOnlyFor429And503_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("expected");

    QTest::newRow("429") << 429 << QByteArray("30") << qint64(30000);
    QTest::newRow("503") << 503 << QByteArray("30") << qint64(30000);
    QTest::newRow("503 date") << 503 << QByteArray("Fri, 01 Mar 2024 12:00:10 GMT") << qint64(10000);
    QTest::newRow("500 ignored") << 500 << QByteArray("30") << qint64(-1);
    QTest::newRow("403 ignored") << 403 << QByteArray("30") << qint64(-1);
    QTest::newRow("200 ignored") << 200 << QByteArray("30") << qint64(-1);
    QTest::newRow("429 without header") << 429 << QByteArray() << qint64(-1);
    QTest::newRow("429 garbage") << 429 << QByteArray("later") << qint64(-1);
}

void TestSourceHealth::retryAfterOnlyFor429And503()
{
    QFETCH(int, status);
    QFETCH(QByteArray, value);
    QFETCH(qint64, expected);
    QCOMPARE(retryAfterFor(status, value, epochMs(2024, 3, 1, 12, 0, 0)), expected);
}

void TestSourceHealth::runAndTotalFigures()
{
    // The arguments are source, outcome, reply time in milliseconds and new words.
    SourceHealth health;
    health.record(2, FetchOutcome::Ok, 100, 7);
    health.record(2, FetchOutcome::Ok, 200, 3);
    health.record(2, FetchOutcome::Empty, 50, 0);
    health.record(2, FetchOutcome::Timeout, 30000, 0);
    health.record(2, FetchOutcome::Http403, 80, 0);
    health.record(2, FetchOutcome::Cancelled, 10, 0);

    SourceSnapshot snap = health.snapshot(2);
    // Six records but five requests, as the cancelled one is counted apart. The rest add up: 2
    // with suggestions + 1 empty + 2 failures = 5.
    QCOMPARE(snap.run.requests, 5);
    QCOMPARE(snap.run.withSuggestions, 2);
    QCOMPARE(snap.run.empty, 1);
    QCOMPARE(snap.run.failures, 2);
    QCOMPARE(snap.run.cancelled, 1);
    QCOMPARE(snap.run.count(FetchOutcome::Timeout), 1);
    QCOMPARE(snap.run.count(FetchOutcome::Http403), 1);
    QCOMPARE(snap.run.count(FetchOutcome::Http429), 0);
    QCOMPARE(snap.run.newWords, qint64(10));
    QCOMPARE(snap.total.requests, 5);
    QCOMPARE(snap.total.newWords, qint64(10));

    // A new run clears the run figures and leaves the totals alone. The snapshot is a copy, so it
    // has to be taken again to see the change.
    health.beginRun();
    snap = health.snapshot(2);
    QCOMPARE(snap.run.requests, 0);
    QCOMPARE(snap.run.failures, 0);
    QCOMPARE(snap.run.newWords, qint64(0));
    QCOMPARE(snap.run.medianReplyMs, qint64(-1));
    QCOMPARE(snap.total.requests, 5);
    QCOMPARE(snap.total.failures, 2);

    health.record(2, FetchOutcome::Http429, 40, 0);
    health.record(2, FetchOutcome::Ok, 60, 4);
    snap = health.snapshot(2);
    QCOMPARE(snap.run.requests, 2);
    QCOMPARE(snap.run.failures, 1);
    QCOMPARE(snap.run.count(FetchOutcome::Http429), 1);
    QCOMPARE(snap.run.count(FetchOutcome::Timeout), 0);
    QCOMPARE(snap.run.newWords, qint64(4));
    // Totals go on from the first run: 5 + 2 requests, 2 + 1 failures, and 10 + 4 = 14 new words.
    QCOMPARE(snap.total.requests, 7);
    QCOMPARE(snap.total.withSuggestions, 3);
    QCOMPARE(snap.total.failures, 3);
    QCOMPARE(snap.total.count(FetchOutcome::Timeout), 1);
    QCOMPARE(snap.total.count(FetchOutcome::Http429), 1);
    QCOMPARE(snap.total.newWords, qint64(14));

    // Other sources are their own.
    QCOMPARE(health.snapshot(1).total.requests, 0);
    QCOMPARE(health.snapshot(3).total.requests, 0);
}

void TestSourceHealth::requestOfAnEarlierRunStaysOutOfTheRun()
{
    FakeClock clock;
    SourceHealth health(clock.fn());
    // beginRun() returns a number for the run. A task can keep it and hand it back as the last
    // argument of record(), so a late result is not credited to the wrong run.
    const quint64 first = health.beginRun();
    const quint64 second = health.beginRun();
    QVERIFY(second != first);

    // A task of the first run ends during the second: totals and backoff only.
    health.record(0, FetchOutcome::Ok, 50, 3, -1, first);
    health.record(0, FetchOutcome::Timeout, -1, 0, -1, first);
    SourceSnapshot snap = health.snapshot(0);
    QCOMPARE(snap.run.requests, 0);
    QCOMPARE(snap.run.newWords, qint64(0));
    // The run has seen no outcome yet, so the late timeout does not colour its status. It does
    // count as one failure in a row, which is too few to pause the source.
    QCOMPARE(snap.status, SourceStatus::Healthy);
    QCOMPARE(snap.total.requests, 2);
    QCOMPARE(snap.total.newWords, qint64(3));
    QCOMPARE(snap.consecutiveFailures, 1);

    health.record(0, FetchOutcome::Ok, 50, 2, -1, second);
    health.record(0, FetchOutcome::Empty, 50, 0); // 0: the current run
    snap = health.snapshot(0);
    QCOMPARE(snap.run.requests, 2);
    QCOMPARE(snap.run.newWords, qint64(2));
    QCOMPARE(snap.total.requests, 4);
}

void TestSourceHealth::closingLinesNameWordsNotAsked()
{
    SourceHealth health;
    health.record(0, FetchOutcome::Timeout, -1, 0);
    health.record(0, FetchOutcome::Timeout, -1, 0);
    health.record(2, FetchOutcome::Http429, 10, 0);
    health.record(3, FetchOutcome::Ok, 10, 4);
    const QStringList names{"s0", "s1", "s2", "s3", "s4"};
    // The third argument lists sources paused at some time in the run, and the fourth gives the
    // words not asked, by source index. A source gets a line if it has failures or unasked words:
    // s1 has neither, s3 has only answers, and s4 appears for its one word alone.
    const QStringList lines = runHealthLines(health, names, {2}, {5, 0, 7, 0, 1});
    QCOMPARE(lines, QStringList({QString::fromUtf8("s0：超时 2 次，5 个词没有问它"),
                                 QString::fromUtf8("s2：HTTP 429 1 次，本次采集中曾暂停，7 个词没有问它"),
                                 QString::fromUtf8("s4：无失败，1 个词没有问它")}));
    // Without counts, as before: failures and pauses only.
    QCOMPARE(runHealthLines(health, names, {}),
             QStringList({QString::fromUtf8("s0：超时 2 次"), QString::fromUtf8("s2：HTTP 429 1 次")}));
}

void TestSourceHealth::unknownSourcesReadZero()
{
    SourceHealth health;
    // A record for a negative index must be dropped whole: no figures, no failure text and no
    // event.
    health.record(-1, FetchOutcome::Timeout, 10, 0);
    const SourceSnapshot snap = health.snapshot(26);
    QCOMPARE(snap.total.requests, 0);
    QCOMPARE(snap.total.medianReplyMs, qint64(-1));
    QCOMPARE(snap.status, SourceStatus::Healthy);
    QCOMPARE(health.snapshot(-1).total.requests, 0);
    QVERIFY(health.failureSummary(26).isEmpty());
    QVERIFY(health.takeEvents().empty());
}

void TestSourceHealth::median_data()
{
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<qint64>("expected");

    // -1 means there is no sample to take a median from, which keeps it apart from a real reply
    // time of 0.
    QTest::newRow("none") << QList<qint64>{} << qint64(-1);
    QTest::newRow("one") << QList<qint64>{120} << qint64(120);
    QTest::newRow("two") << QList<qint64>{100, 300} << qint64(200);
    QTest::newRow("odd, unsorted") << QList<qint64>{900, 5, 40} << qint64(40);
    // Sorted this is 1, 3, 7, 100; with an even count the two middle values are averaged, (3 + 7)
    // / 2 = 5.
    QTest::newRow("even, unsorted") << QList<qint64>{7, 1, 100, 3} << qint64(5);
    QTest::newRow("outlier") << QList<qint64>{10, 12, 11, 30000, 13} << qint64(12);
    QTest::newRow("untimed left out") << QList<qint64>{-1, 50, -1} << qint64(50);
}

void TestSourceHealth::median()
{
    QFETCH(QList<qint64>, times);
    QFETCH(qint64, expected);
    SourceHealth health;
    // A time of -1 marks a reply that was not timed; the request still counts but adds no sample.
    // No second run is started, so run and total must agree.
    for (qint64 ms : times)
        health.record(0, FetchOutcome::Ok, ms, 1);
    QCOMPARE(health.snapshot(0).run.medianReplyMs, expected);
    QCOMPARE(health.snapshot(0).total.medianReplyMs, expected);
}

void TestSourceHealth::medianSkipsUntimedReplies()
{
    // Time-outs, refused connections and cancelled requests say nothing
    // about how fast the source answers; HTTP errors and odd replies do.
    SourceHealth health;
    health.record(0, FetchOutcome::Ok, 100, 1);
    health.record(0, FetchOutcome::Timeout, 30000, 0);
    health.record(0, FetchOutcome::Timeout, 30000, 0);
    health.record(0, FetchOutcome::ConnectFailed, 20000, 0);
    health.record(0, FetchOutcome::Cancelled, 25000, 0);
    QCOMPARE(health.snapshot(0).run.medianReplyMs, qint64(100));
    health.record(0, FetchOutcome::Http5xx, 300, 0);
    health.record(0, FetchOutcome::NoMatch, 500, 0);
    // The samples are now 100, 300 and 500. Had the two timeouts and the refused connection been
    // taken in, the median would be far higher.
    QCOMPARE(health.snapshot(0).run.medianReplyMs, qint64(300));
}

void TestSourceHealth::medianKeepsOnlyRecentSamples()
{
    // 300 slow replies, then 256 fast ones: over everything the median
    // would be slow; over the last 256 it is fast.
    SourceHealth health;
    for (int i = 0; i < 300; ++i)
        health.record(0, FetchOutcome::Ok, 5000, 0);
    QCOMPARE(health.snapshot(0).total.medianReplyMs, qint64(5000));
    for (int i = 0; i < SourceHealth::kReplyTimeSamples - 1; ++i)
        health.record(0, FetchOutcome::Ok, 10, 0);
    // One slow sample is still in the window: 255 fast, 1 slow.
    QCOMPARE(health.snapshot(0).total.medianReplyMs, qint64(10));
    health.record(0, FetchOutcome::Ok, 10, 0);
    QCOMPARE(health.snapshot(0).total.medianReplyMs, qint64(10));
    // Only the reply times are limited to a window; the request count keeps growing, 300 + 256 =
    // 556 here.
    QCOMPARE(health.snapshot(0).total.requests, 300 + SourceHealth::kReplyTimeSamples);
}

void TestSourceHealth::medianOfRunAndTotalDiffer()
{
    SourceHealth health;
    for (int i = 0; i < 5; ++i)
        health.record(4, FetchOutcome::Ok, 1000, 0);
    health.beginRun();
    health.record(4, FetchOutcome::Ok, 20, 0);
    health.record(4, FetchOutcome::Empty, 40, 0);
    const SourceSnapshot snap = health.snapshot(4);
    // The run holds just 20 and 40, giving 30. The total has seven samples, 20, 40 and five times
    // 1000, so its middle one is 1000.
    QCOMPARE(snap.run.medianReplyMs, qint64(30));
    QCOMPARE(snap.total.medianReplyMs, qint64(1000));
}

// Each row is a list of outcomes for one source, then an optional new run, then a step of the
// clock. Together the rows fix the thresholds between the four states.
void TestSourceHealth::status_data()
{
    QTest::addColumn<QString>("outcomes");
    QTest::addColumn<bool>("newRunAfter");
    QTest::addColumn<qint64>("advanceMs");
    QTest::addColumn<SourceStatus>("expected");

    using S = SourceStatus;
    QTest::newRow("nothing yet") << "" << false << qint64(0) << S::Healthy;
    QTest::newRow("answers") << "ok,empty,ok" << false << qint64(0) << S::Healthy;
    QTest::newRow("one failure, then answer") << "to,ok" << false << qint64(0) << S::Degraded;
    QTest::newRow("failure among answers") << "ok,403,ok,ok" << false << qint64(0) << S::Degraded;
    // The latest outcome weighs more than the share of failures: one in four is Failing when it
    // comes last, but only Degraded in the row above.
    QTest::newRow("last failed") << "ok,ok,ok,to" << false << qint64(0) << S::Failing;
    // A reply without items is an answer: many services say "nothing" that way.
    QTest::newRow("no item is an answer") << "ok,ok,ok,nomatch" << false << qint64(0) << S::Healthy;
    // Failures dominate when they are more than half: 2 of 3 here. The next row has 2 of 4 and
    // stays Degraded, since its last outcome is an answer.
    QTest::newRow("failures dominate") << "to,403,ok" << false << qint64(0) << S::Failing;
    QTest::newRow("half is not dominating") << "to,to,ok,ok" << false << qint64(0) << S::Degraded;
    // A cancelled request is passed over, so the timeout before it still counts as the last
    // outcome.
    QTest::newRow("cancel keeps last") << "ok,to,cancel" << false << qint64(0) << S::Failing;
    QTest::newRow("cancel alone") << "cancel,cancel" << false << qint64(0) << S::Healthy;
    QTest::newRow("three in a row") << "to,to,to" << false << qint64(0) << S::Paused;
    // By 30 seconds the pause has run out, but no request has succeeded since, so the source is
    // not yet healthy.
    QTest::newRow("pause over, no probe yet") << "to,to,to" << false << qint64(30000) << S::Failing;
    // Eleven outcomes push the timeout out, while the ten in the next row still hold it: the
    // status looks at the last ten.
    QTest::newRow("old failure left the window")
        << "to,ok,ok,ok,ok,ok,ok,ok,ok,ok,ok" << false << qint64(0) << S::Healthy;
    QTest::newRow("still in the window")
        << "to,ok,ok,ok,ok,ok,ok,ok,ok,ok" << false << qint64(0) << S::Degraded;
    QTest::newRow("new run forgets") << "ok,to" << true << qint64(0) << S::Healthy;
    // Failures in a row and their pause belong to the source and not to the run, so starting again
    // does not lift them. Two outcomes that led to no pause, as in the row above, are forgotten.
    QTest::newRow("new run keeps a pause") << "to,to,to" << true << qint64(0) << S::Paused;
    QTest::newRow("new run keeps the hold") << "to,to,to" << true << qint64(30000) << S::Failing;
}

void TestSourceHealth::status()
{
    QFETCH(QString, outcomes);
    QFETCH(bool, newRunAfter);
    QFETCH(qint64, advanceMs);
    QFETCH(SourceStatus, expected);

    FakeClock clock;
    SourceHealth health(clock.fn());
    // Skipping empty parts matters for the empty list: split() would otherwise return one empty
    // code, which outcomeCode() treats as fatal.
    for (const QString &code : outcomes.split(QLatin1Char(','), Qt::SkipEmptyParts))
        health.record(5, outcomeCode(code), 100, 0);
    if (newRunAfter)
        health.beginRun();
    // Nothing is recorded after this step, so the status must be worked out from the clock when
    // the snapshot is read, not stored at the last record.
    clock.now += advanceMs;
    QCOMPARE(health.snapshot(5).status, expected);
}

void TestSourceHealth::failureSummary()
{
    SourceHealth health;
    QCOMPARE(health.failureSummary(1), QString());
    health.record(1, FetchOutcome::Ok, 10, 1);
    health.record(1, FetchOutcome::Http403, 10, 0);
    for (int i = 0; i < 2; ++i)
        health.record(1, FetchOutcome::Http429, 10, 0);
    for (int i = 0; i < 5; ++i)
        health.record(1, FetchOutcome::Timeout, 10, 0);
    health.record(1, FetchOutcome::Empty, 10, 0);
    health.record(1, FetchOutcome::Cancelled, 10, 0);
    // NoMatch is listed among the failures here although the status rows treat it as an answer.
    // The two views differ on purpose, so a change to one must not be carried over to the other
    // unthinkingly.
    health.record(1, FetchOutcome::NoMatch, 10, 0);
    // Most frequent first; equal counts in the order of the kinds.
    QCOMPARE(health.failureSummary(1),
             QStringLiteral("超时 5 次，HTTP 429 2 次，回复格式不符 1 次，HTTP 403 1 次"));

    // The summary covers the current run only, so the earlier failures vanish from it at once.
    health.beginRun();
    QCOMPARE(health.failureSummary(1), QString());
    health.record(1, FetchOutcome::ConnectFailed, -1, 0);
    QCOMPARE(health.failureSummary(1), QStringLiteral("连接失败 1 次"));
}

void TestSourceHealth::tooltip()
{
    FakeClock clock;
    SourceHealth health(clock.fn());
    health.record(3, FetchOutcome::Ok, 100, 6);
    health.record(3, FetchOutcome::Ok, 300, 2);
    health.beginRun();
    health.record(3, FetchOutcome::Empty, 50, 0);
    health.record(3, FetchOutcome::Cancelled, 10, 0);
    // A single failure pauses the source here, because the reply itself asked for a wait of 90
    // seconds. After the 15 seconds below, 75 are left.
    health.record(3, FetchOutcome::Http429, 70, 0, 90000);
    clock.now += 15000;

    // The medians follow from the records: the run has 50 and 70, so 60; the total has 50, 70, 100
    // and 300, so (70 + 100) / 2 = 85. The cancelled request gives no sample.
    QCOMPARE(health.tooltipText(3, QStringLiteral("百度")),
             QStringLiteral("百度\n"
                            "状态：已暂停，还剩 75 秒，连续失败 1 次\n"
                            "本次运行：请求 2 次，有结果 0 次，无结果 1 次，失败 1 次，取消 1 次\n"
                            "  新词 0 个，回复时间中位数 60 毫秒\n"
                            "  失败：HTTP 429 1 次\n"
                            "自启动以来：请求 4 次，有结果 2 次，无结果 1 次，失败 1 次，取消 1 次\n"
                            "  新词 8 个，回复时间中位数 85 毫秒\n"
                            "  失败：HTTP 429 1 次"));

    // A source without records still gets a full text, but the parts for cancelled requests,
    // failures in a row and kinds of failure are left out when there is nothing to show.
    QCOMPARE(health.tooltipText(9, QStringLiteral("网易")),
             QStringLiteral("网易\n"
                            "状态：正常\n"
                            "本次运行：请求 0 次，有结果 0 次，无结果 0 次，失败 0 次\n"
                            "  新词 0 个，回复时间中位数 无\n"
                            "自启动以来：请求 0 次，有结果 0 次，无结果 0 次，失败 0 次\n"
                            "  新词 0 个，回复时间中位数 无"));
}

void TestSourceHealth::concurrentRecording()
{
    // Writers on several threads, a reader taking snapshots and events the
    // whole time; afterwards every record must be counted exactly once.
    constexpr int kWriters = 4;
    constexpr int kPerWriter = 4000;
    constexpr int kSources = 6;
    // Seven outcomes against six sources share no factor, so each source meets every entry: source
    // 0 gets n = 0, 6, 12, which pick entries 0, 6 and 5. Being static, the array can be used in
    // the lambdas without capture.
    static const FetchOutcome pattern[] = {FetchOutcome::Ok, FetchOutcome::Timeout,
                                           FetchOutcome::Empty, FetchOutcome::Http429,
                                           FetchOutcome::Ok, FetchOutcome::Cancelled,
                                           FetchOutcome::Timeout};
    constexpr int kPattern = int(sizeof pattern / sizeof pattern[0]);

    SourceHealth health;
    std::atomic<bool> done{false};
    std::atomic<int> readerRounds{0};
    std::thread reader([&] {
        while (!done.load()) {
            for (int s = 0; s < kSources; ++s) {
                // One snapshot has to be consistent in itself. If run and total were read at
                // different moments, a record landing between them could break this check.
                const SourceSnapshot snap = health.snapshot(s);
                if (snap.total.requests < snap.run.requests)
                    qFatal("run figures above the totals");
                health.tooltipText(s, QStringLiteral("x"));
                // The result is not used. The call is here to work on the backoff state while the
                // writers record to the same object.
                health.backoff().tryStart(s);
            }
            health.takeEvents();
            readerRounds.fetch_add(1);
        }
    });

    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        // The writer number is captured by value, as the loop changes w while earlier threads are
        // still running.
        writers.emplace_back([&health, w] {
            for (int i = 0; i < kPerWriter; ++i) {
                // Gives each record its own number, 0 to 15999 over all writers, so the counts
                // expected below depend on n alone and not on how the threads interleave.
                const int n = w * kPerWriter + i;
                health.record(n % kSources, pattern[n % kPattern], n % 500, 1,
                              pattern[n % kPattern] == FetchOutcome::Http429 ? 1000 : -1);
            }
        });
    }
    for (std::thread &writer : writers)
        writer.join();
    // The reader is stopped only after the writers are joined, so it overlaps with their whole
    // work. It must be joined before the figures are checked and before the locals it refers to go
    // away.
    done.store(true);
    reader.join();
    // Without one full round, the test would say nothing about reading during writes.
    QVERIFY(readerRounds.load() > 0);

    // The same counts, worked out without threads.
    for (int s = 0; s < kSources; ++s) {
        int requests = 0;
        int failures = 0;
        int cancelled = 0;
        int ok = 0;
        for (int n = 0; n < kWriters * kPerWriter; ++n) {
            if (n % kSources != s)
                continue;
            const FetchOutcome outcome = pattern[n % kPattern];
            if (outcome == FetchOutcome::Cancelled) {
                ++cancelled;
                continue;
            }
            ++requests;
            failures += isFailure(outcome) ? 1 : 0;
            ok += outcome == FetchOutcome::Ok ? 1 : 0;
        }
        const SourceSnapshot snap = health.snapshot(s);
        QCOMPARE(snap.total.requests, requests);
        QCOMPARE(snap.total.failures, failures);
        QCOMPARE(snap.total.withSuggestions, ok);
        QCOMPARE(snap.total.cancelled, cancelled);
        // Every record brought one new word, yet the sum equals the requests without the cancelled
        // ones: words given with a cancelled record are not added, while those of a failed one
        // are.
        QCOMPARE(snap.total.newWords, qint64(requests));
        // No run was started, so the run figures must match the totals.
        QCOMPARE(snap.run.requests, requests);
    }
}

// Creates a QCoreApplication, so the tests run without a display. The moc output is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestSourceHealth)
#include "tst_sourcehealth.moc"

/*
 * Fetches suggestions from a local fixture server with the real fetch code and checks what is
 * shown as samples, what lands in the keyword store and what is logged. A fetch test sets the
 * server's mode, resets a KeywordStore to its seed, builds a context with recordingContext and
 * calls fetchSuggestions, directly or on a worker thread. The server and its source list live for
 * the whole run, and init puts the server back to normal replies before each test row. Stores,
 * sample lists and cancel flags are local to a test, so they must outlive the fetch that refers to
 * them.
 */
#include "debugcapture.h"
#include "fetchtask.h"
#include "merge.h"
#include "requesturl.h"
#include "suggestserver.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtTest>

#include <thread>

namespace {

// A pattern that matches the request path the template gives for keyword:
// the encoded keyword at every {key}, one 13-digit number at every {ms}
// and one 10-digit number at every {s}.
QRegularExpression pathPatternFor(const QString &urlTemplate, const QString &keyword)
{
    const int pathStart = urlTemplate.indexOf(QLatin1Char('/'), urlTemplate.indexOf("://") + 3);
    const QString path = urlTemplate.mid(pathStart);
    // The expected key comes from buildRequestUrl itself, so the pattern checks where the encoded
    // keyword is placed, not whether the encoding is right. It is escaped because it goes into a
    // regular expression as literal text.
    const QString encodedKey = QRegularExpression::escape(buildRequestUrl("{key}", keyword, 0, 0));
    const QRegularExpression placeholder(QStringLiteral("\\{(key|ms|s)\\}"));

    QString pattern = QStringLiteral("^");
    bool seenMs = false, seenS = false;
    // End of the last placeholder handled. The literal text between it and the next placeholder is
    // escaped, so a "?" or "." in the URL matches only itself.
    int from = 0;
    auto it = placeholder.globalMatch(path);
    while (it.hasNext()) {
        const auto m = it.next();
        pattern += QRegularExpression::escape(path.mid(from, m.capturedStart() - from));
        if (m.captured(1) == QLatin1String("key")) {
            pattern += encodedKey;
        } else if (m.captured(1) == QLatin1String("ms")) {
            // The first {ms} defines a named group and later ones refer back to it. A template
            // with two of them therefore matches only if both carry the same number, and the group
            // name is not defined twice, which the pattern syntax rejects.
            pattern += seenMs ? QStringLiteral("(?P=ms)") : QStringLiteral("(?<ms>\\d{13})");
            seenMs = true;
        } else {
            pattern += seenS ? QStringLiteral("(?P=s)") : QStringLiteral("(?<s>\\d{10})");
            seenS = true;
        }
        from = m.capturedEnd();
    }
    // The text after the last placeholder, or the whole path if there was none. With "^" and "$"
    // around the pattern, extra parameters in the request make the match fail.
    pattern += QRegularExpression::escape(path.mid(from)) + QStringLiteral("$");
    return QRegularExpression(pattern);
}

// Build the context after store.reset(), because the run id is copied here and a later reset makes
// it stale. The sample callback keeps the shown pointer, so that list must live as long as the
// context. requireRoot answers false, so foreign suggestions are merged too unless a test replaces
// it.
FetchContext recordingContext(QStringList *shown, const KeywordStore &store)
{
    FetchContext ctx;
    ctx.runId = store.runId();
    ctx.showSample = [shown](const QString &c) { shown->append(c); };
    ctx.requireRoot = [] { return false; };
    ctx.net.timeoutSeconds = 10;
    return ctx;
}

} // namespace

// Qt Test pairs each slot with the slot of the same name plus "_data" and runs it once for each
// row added there, so the two names must change together.
class TestFetch : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void everySource_data();
    void everySource();
    void latinSpacesThroughEverySource_data();
    void latinSpacesThroughEverySource();
    void lineBreaksInRepliesBecomeSpaces_data();
    void lineBreaksInRepliesBecomeSpaces();
    void tooLongItemsAreCountedApart_data();
    void tooLongItemsAreCountedApart();
    void emptyRepliesAddNothing_data();
    void emptyRepliesAddNothing();
    void markerWinsOverMatchingItems();
    void serverErrorsAddNothing();
    void seedRuleAtMerge();
    void emptyKeyword();
    void staleRunFetchesButDoesNotMerge();
    void cancelStopsSamplesAndMerge();
    void cancelEndsAHungRequest();
    void timeoutEndsAHungRequest();
    void diagnosticLines();
    void diagnosticTextIsCut_data();
    void diagnosticTextIsCut();
    void errorStatusSaysWhy();

private:
    void fetchInThread(const tEngine &engine, const QString &keyword, KeywordStore &store,
                       const FetchContext &ctx);

    SuggestServer server;
    // Tests pick sources by fixed position, such as 0, 1, 13, 15 and 19, and compare their names
    // in log lines. Reordering the list breaks those tests.
    QList<tEngine> engines;
};

void TestFetch::initTestCase()
{
    QVERIFY(server.start());
    engines = server.engines();
    // The rows of everySource_data and the request total in serverErrorsAddNothing rely on this
    // count.
    QCOMPARE(engines.size(), 27);
}

void TestFetch::init()
{
    QVERIFY(server.control("mode=normal&latency_ms=0&count=2&foreign=1"));
    // Clears the request log so that tests which count requests see just their own.
    server.resetRequests();
}

void TestFetch::cleanupTestCase()
{
    server.stop();
}

void TestFetch::everySource_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < 27; ++i)
        QTest::newRow(qPrintable(server.engines()[i].name)) << i;
}

void TestFetch::everySource()
{
    QFETCH(int, index);
    const tEngine &engine = engines[index];
    const QString keyword = QStringLiteral("手机 壳");

    KeywordStore store;
    store.reset({keyword});
    QStringList shown;
    fetchSuggestions(engine, keyword, store, recordingContext(&shown, store));

    // The fixture's foreign item ends in the length of the keyword as it was sent: "手机 壳" has 4
    // characters with its space. The stored words have lost that space.
    const QStringList expected = {"手机壳a", "手机壳b", "外4"};
    QCOMPARE(shown, expected);
    // The seed and the three suggestions.
    QCOMPARE(store.size(), 4);
    for (const QString &word : expected) {
        QVERIFY2(store.words.contains(word), qPrintable(word));
        // A suggestion sits one layer below the keyword that was fetched, here the seed. Parent
        // and root are both that seed, in its original spelling with the space.
        QCOMPARE(store.words.value(word).layer, 2);
        QCOMPARE(store.words.value(word).parent, keyword);
        QCOMPARE(store.words.value(word).root, keyword);
    }
    // The seed itself is not counted, so this is one less than the store's size.
    QCOMPARE(store.rootCounts.value(keyword), 3);

    const QJsonArray requests = server.requestsWithHeaders();
    QCOMPARE(requests.size(), 1);
    const QJsonObject request = requests.first().toObject();
    const QString line = request.value("line").toString();
    QVERIFY2(line.startsWith("GET ") && line.endsWith(" HTTP/1.1"), qPrintable(line));
    // Cuts "GET " (4 characters) from the front and " HTTP/1.1" (9) from the end. "GET /s?q=a
    // HTTP/1.1" has 19 characters, which leaves the 6 of "/s?q=a".
    const QString path = line.mid(4, line.size() - 4 - 9);
    const QRegularExpression expectedPath = pathPatternFor(engine.url, keyword);
    QVERIFY2(expectedPath.isValid(), qPrintable(expectedPath.errorString()));
    const QRegularExpressionMatch match = expectedPath.match(path);
    QVERIFY2(match.hasMatch(), qPrintable(path + "\n" + expectedPath.pattern()));
    // A group the pattern doesn't define gives an empty string, so the comparison runs only for
    // templates with both placeholders. One second of difference is allowed in case the two values
    // fall on either side of a full second.
    if (!match.captured("s").isEmpty() && !match.captured("ms").isEmpty())
        QVERIFY(qAbs(match.captured("ms").toLongLong() / 1000 - match.captured("s").toLongLong()) <= 1);
    // Within a minute of the current time, which tells a real timestamp from any other 13-digit
    // number.
    if (engine.url.contains("{ms}"))
        QVERIFY(qAbs(match.captured("ms").toLongLong() - QDateTime::currentMSecsSinceEpoch()) < 60000);

    const QJsonObject headers = request.value("headers").toObject();
    QCOMPARE(headers.value("Referer").toString(), QStringLiteral("http://127.0.0.1"));
}

void TestFetch::latinSpacesThroughEverySource_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<bool>("keepLatinSpaces");
    const QList<tEngine> all = server.engines();
    for (int i = 0; i < all.size(); ++i) {
        QTest::addRow("%s, spaces kept", qPrintable(all[i].name)) << i << true;
        QTest::addRow("%s, spaces removed", qPrintable(all[i].name)) << i << false;
    }
}

// Whatever shape a source's reply has (escapes, tags, HTML, GB18030), an
// English suggestion keeps its spaces, and the seed rule keeps it.
void TestFetch::latinSpacesThroughEverySource()
{
    QFETCH(int, index);
    QFETCH(bool, keepLatinSpaces);
    const QString keyword = QStringLiteral("air fryer");
    const QString stem = keepLatinSpaces ? keyword : QStringLiteral("airfryer");

    KeywordStore store;
    store.reset({keyword});
    QStringList shown;
    FetchContext ctx = recordingContext(&shown, store);
    // Turns the seed rule on, so the foreign item is shown as a sample but not stored: three
    // shown, two added.
    ctx.requireRoot = [] { return true; };
    ctx.text.keepLatinSpaces = keepLatinSpaces;
    const FetchResult result = fetchSuggestions(engines[index], keyword, store, ctx);
    QCOMPARE(shown, QStringList({stem + "a", stem + "b", "外9"}));
    QCOMPARE(result.added, 2);
    // With spaces removed, "airfryera" doesn't literally contain the seed "air fryer" but must
    // still pass the seed rule. A plain substring test against the seed as typed would drop it.
    QVERIFY2(store.words.contains(stem + "a"), qPrintable(store.words.keys().join('|')));
    QVERIFY(store.words.contains(stem + "b"));
    QCOMPARE(store.words.value(stem + "a").root, keyword);
}

void TestFetch::lineBreaksInRepliesBecomeSpaces_data()
{
    everySource_data();
}

// The fixture echoes the keyword into its suggestions, raw or as a \u
// escape depending on the source; no stored word keeps the line breaks.
void TestFetch::lineBreaksInRepliesBecomeSpaces()
{
    QFETCH(int, index);
    // U+2028 is a line separator and U+0085 a next-line control, neither of them a plain "\n".
    // Both count towards the 11 characters that the foreign item reports.
    const QString keyword = QStringLiteral("air\u2028fryer\u0085x");
    KeywordStore store;
    store.reset({keyword});
    QStringList shown;
    const FetchResult result =
        fetchSuggestions(engines[index], keyword, store, recordingContext(&shown, store));
    QCOMPARE(shown, QStringList({"air fryer xa", "air fryer xb", "外11"}));
    QCOMPARE(result.added, 3);
    for (const QString &word : shown)
        QVERIFY(store.words.contains(word));
}

void TestFetch::tooLongItemsAreCountedApart_data()
{
    QTest::addColumn<bool>("foreign");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<int>("kept");
    QTest::addColumn<int>("tooLong");
    // The keyword has 25 letters, so its own suggestions have 26; "外25" has 3.
    QTest::newRow("every item too long") << false << 25 << 0 << 2;
    QTest::newRow("some too long") << true << 25 << 1 << 2;
    // The limit is inclusive: 26 letters pass a limit of 26.
    QTest::newRow("a higher limit keeps them") << false << 26 << 2 << 0;
    // At a limit of 2 even the foreign item with its 3 characters is dropped, so all three are
    // counted.
    QTest::newRow("a lower limit drops more") << true << 2 << 0 << 3;
}

// Items over the limit are dropped and counted; a reply that had items is
// an answer even when none was kept, not a reply the patterns no longer fit.
void TestFetch::tooLongItemsAreCountedApart()
{
    QFETCH(bool, foreign);
    QFETCH(int, maxLength);
    QFETCH(int, kept);
    QFETCH(int, tooLong);
    // Changes this one setting; the two suggestions asked for in init stay in force.
    QVERIFY(server.control(QStringLiteral("foreign=%1").arg(foreign ? 1 : 0)));
    const QString keyword(25, QLatin1Char('k'));
    for (const int index : {0, 13, 15}) { // 百度, 爱奇艺 (tags), 抖音 (escapes)
        KeywordStore store;
        store.reset({keyword});
        QStringList shown;
        FetchContext ctx = recordingContext(&shown, store);
        ctx.text.maxLength = maxLength;
        const FetchResult result = fetchSuggestions(engines[index], keyword, store, ctx);
        const QString where = engines[index].name;
        QVERIFY2(result.failure.isEmpty(), qPrintable(where + result.failure));
        // The outcome stays Ok even in the rows where nothing is kept, because tooLong shows that
        // the reply had items.
        QCOMPARE(outcomeOf(result), FetchOutcome::Ok);
        QVERIFY(!isFailure(outcomeOf(result)));
        // Counts the items that were kept, not those that matched. When every item is too long it
        // is 0 and tooLong is 2.
        QCOMPARE(result.itemCount, kept);
        QCOMPARE(result.tooLong, tooLong);
        QCOMPARE(result.added, kept);
        QCOMPARE(shown.size(), kept);
        // The seed stays in the store even when the limit is far below its 25 letters, since reset
        // put it there and not the fetch.
        QCOMPARE(store.size(), 1 + kept);
    }
}

void TestFetch::emptyRepliesAddNothing_data()
{
    everySource_data();
}

void TestFetch::emptyRepliesAddNothing()
{
    QFETCH(int, index);
    QVERIFY(server.control("mode=empty"));
    KeywordStore store;
    store.reset({"ab"});
    QStringList shown;
    fetchSuggestions(engines[index], "ab", store, recordingContext(&shown, store));
    QCOMPARE(store.size(), 1);
    QCOMPARE(store.rootCounts.value("ab"), 0);
    // Sogou's empty reply still names the keyword, which the store already has.
    QVERIFY(shown.isEmpty() || shown == QStringList({"ab"}));
}

void TestFetch::markerWinsOverMatchingItems()
{
    // iQiyi's empty reply has ,"data":[] next to other quoted text.
    QVERIFY(server.control("mode=empty"));
    // A copy, so the greedy pattern doesn't leak into the shared list that later tests use.
    tEngine greedy = engines[13];
    // Matches any quoted text, JSON keys included. If the empty marker were not checked first, the
    // empty reply would yield words.
    greedy.itemPattern = QStringLiteral("\"(.+?)\"");
    KeywordStore store;
    store.reset({"ab"});
    QStringList shown;
    DebugCapture capture;
    fetchSuggestions(greedy, "ab", store, recordingContext(&shown, store));
    QVERIFY(shown.isEmpty());
    QCOMPARE(store.size(), 1);
    const QStringList lines = capture.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("ab 爱奇艺 无结果 try{")), qPrintable(lines[0]));

    // The same pattern without the marker does pick those texts up.
    QVERIFY(server.control("mode=normal"));
    // Shows that the empty result above came from the marker and not from a pattern that matches
    // nothing: "code" is a key of the reply, not a suggestion.
    fetchSuggestions(greedy, "ab", store, recordingContext(&shown, store));
    QVERIFY(shown.contains("code"));
}

void TestFetch::serverErrorsAddNothing()
{
    QVERIFY(server.control("mode=error"));
    KeywordStore store;
    store.reset({"ab"});
    QStringList shown;
    for (const tEngine &engine : qAsConst(engines))
        fetchSuggestions(engine, "ab", store, recordingContext(&shown, store));
    QVERIFY(shown.isEmpty());
    QCOMPARE(store.size(), 1);
    // One request for each of the 27 fetches, so an error reply is not retried.
    QCOMPARE(server.requestLines().size(), 27);
}

void TestFetch::seedRuleAtMerge()
{
    // Layer 3 under seed "a": the parent "xy" holds no seed. Only the
    // suggestion that contains the seed survives; one that merely contains
    // the parent does not, nor does the foreign one.
    KeywordStore store;
    store.reset({"a"});
    // Passing false skips the seed rule, which would refuse "xy" under the seed "a". It lands in
    // layer 2, so its own suggestions belong in layer 3.
    mergeCandidates(store, "a", {"xy"}, false, store.runId());
    QStringList shown;
    FetchContext ctx = recordingContext(&shown, store);
    // Proves that the fetch consults the callback; the stored words alone would not show who made
    // the choice.
    bool asked = false;
    ctx.requireRoot = [&asked] {
        asked = true;
        return true;
    };
    fetchSuggestions(engines[0], "xy", store, ctx);
    QVERIFY(asked);
    QCOMPARE(shown, QStringList({"xya", "xyb", "外2"}));
    // "a", "xy" and "xya". The root count below is 2 because it leaves out the seed.
    QCOMPARE(store.size(), 3);
    QVERIFY(store.words.contains("xya"));
    QCOMPARE(store.words.value("xya").layer, 3);
    QCOMPARE(store.words.value("xya").parent, QStringLiteral("xy"));
    QCOMPARE(store.words.value("xya").root, QStringLiteral("a"));
    QCOMPARE(store.rootCounts.value("a"), 2);
}

void TestFetch::emptyKeyword()
{
    KeywordStore store;
    store.reset({""});
    QStringList shown;
    FetchContext ctx = recordingContext(&shown, store);
    // The rule is on, yet all three samples are stored here, the foreign one included. In
    // seedRuleAtMerge the same setting drops the foreign one.
    ctx.requireRoot = [] { return true; };
    fetchSuggestions(engines[0], "", store, ctx);
    QCOMPARE(shown, QStringList({"a", "b", "外0"}));
    QCOMPARE(store.size(), 4);
    QCOMPARE(store.rootCounts.value(""), 3);
    const QStringList lines = server.requestLines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].contains("&wd= HTTP/1.1"), qPrintable(lines[0]));
}

void TestFetch::staleRunFetchesButDoesNotMerge()
{
    KeywordStore store;
    store.reset({"ab"});
    const std::uint64_t oldRun = store.runId();
    store.reset({"cd"});
    QStringList shown;
    FetchContext ctx = recordingContext(&shown, store);
    // recordingContext took the id of the current run, so the old one is put back to imitate a
    // fetch that began before the second reset.
    ctx.runId = oldRun;
    fetchSuggestions(engines[0], "ab", store, ctx);
    QCOMPARE(shown.size(), 3);
    // Only the new seed "cd" is there: the samples were shown, but the merge was refused because
    // the run ids differ.
    QCOMPARE(store.size(), 1);
    QVERIFY(!store.words.contains("ab"));

    // With the current id the same context merges again, which shows that the id alone blocked the
    // first merge.
    ctx.runId = store.runId();
    fetchSuggestions(engines[0], "cd", store, ctx);
    QCOMPARE(store.size(), 4);
}

void TestFetch::cancelStopsSamplesAndMerge()
{
    std::atomic<bool> cancel{false};
    KeywordStore store;
    store.reset({"ab"});
    QStringList shown;
    FetchContext ctx = recordingContext(&shown, store);
    // Sets the flag from inside the fetch, on the same thread, so the moment of the cancel is
    // exact. The fetch has to look at the flag between two samples and again before the merge, or
    // "abb" would be shown or words stored.
    ctx.showSample = [&](const QString &c) {
        shown.append(c);
        cancel = true; // the window closes while the first sample is shown
    };
    ctx.cancel = &cancel;
    fetchSuggestions(engines[0], "ab", store, ctx);
    QCOMPARE(shown, QStringList({"aba"}));
    QCOMPARE(store.size(), 1);
}

void TestFetch::fetchInThread(const tEngine &engine, const QString &keyword, KeywordStore &store,
                              const FetchContext &ctx)
{
    // The lambda holds references to the caller's objects, which is sound because join() waits for
    // the thread before this method returns.
    std::thread worker([&] { fetchSuggestions(engine, keyword, store, ctx); });
    worker.join();
}

void TestFetch::cancelEndsAHungRequest()
{
    QVERIFY(server.control("mode=hang"));
    std::atomic<bool> cancel{false};
    std::atomic<bool> done{false};
    KeywordStore store;
    store.reset({"ab"});
    QStringList shown;
    FetchContext ctx = recordingContext(&shown, store);
    ctx.cancel = &cancel;
    // Far above the 5 seconds allowed below, so a quick end can only come from the cancel and not
    // from the timeout.
    ctx.net.timeoutSeconds = 30;

    QElapsedTimer clock;
    clock.start();
    std::thread worker([&] {
        fetchSuggestions(engines[0], "ab", store, ctx);
        done = true;
    });
    // Gives the worker time to get into the hanging request. The check that follows makes sure the
    // fetch was still running when the cancel came.
    QTest::qWait(300);
    QVERIFY(!done);
    cancel = true;
    worker.join();
    // The clock started before the 300 ms wait, so that wait is part of the measured time.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(store.size(), 1);
    QVERIFY(server.control("mode=normal"));
}

void TestFetch::timeoutEndsAHungRequest()
{
    QVERIFY(server.control("mode=hang"));
    KeywordStore store;
    store.reset({"ab"});
    QStringList shown;
    FetchContext ctx = recordingContext(&shown, store);
    ctx.net.timeoutSeconds = 1;
    QElapsedTimer clock;
    clock.start();
    DebugCapture capture;
    fetchInThread(engines[0], "ab", store, ctx);
    const qint64 elapsed = clock.elapsed();
    // The lower bound shows that the fetch really waited for its 1 second timeout instead of
    // failing at once, with 100 ms of slack for timers. The upper bound leaves room for a slow
    // machine.
    QVERIFY2(elapsed >= 900 && elapsed < 6000, qPrintable(QString::number(elapsed)));
    QCOMPARE(store.size(), 1);
    // A failed transfer says why instead of pretending to be an empty reply.
    const QStringList lines = capture.lines();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].startsWith(QStringLiteral("ab 百度 失败 ")) && lines[0].contains("Timeout"),
             qPrintable(lines[0]));
    QVERIFY(server.control("mode=normal"));
}

void TestFetch::diagnosticLines()
{
    KeywordStore store;
    store.reset({"ab"});
    QStringList shown;
    DebugCapture capture;
    fetchSuggestions(engines[19], "ab", store, recordingContext(&shown, store));
    QStringList lines = capture.lines();
    QCOMPARE(lines.size(), 1);
    // Sohu's block pattern leaves only the inside of the data array.
    QCOMPARE(lines[0], QStringLiteral("ab 搜狐 获取到 3 (aba, abb, 外2) \"aba\",\"abb\",\"外2\""));

    QVERIFY(server.control("mode=empty"));
    // A second capture, so the line logged by the first fetch is not in the list compared below.
    DebugCapture again;
    fetchSuggestions(engines[19], "ab", store, recordingContext(&shown, store));
    lines = again.lines();
    // Without any items the log shows the whole reply, not just the inside of the data array, so a
    // reader can see what the source sent.
    QCOMPARE(lines, QStringList({"ab 搜狐 无结果 {\"code\":0,\"msg\":\"ok\",\"data\":[]}"}));
}

void TestFetch::diagnosticTextIsCut_data()
{
    QTest::addColumn<int>("length");
    QTest::addColumn<bool>("cut");
    QTest::newRow("empty") << 0 << false;
    QTest::newRow("exactly 1000") << 1000 << false;
    // Together with the row before it this pins the limit: 1000 characters stay whole and one more
    // is cut.
    QTest::newRow("1001") << 1001 << true;
    QTest::newRow("472 MB worth") << 5000000 << true;
}

void TestFetch::diagnosticTextIsCut()
{
    QFETCH(int, length);
    QFETCH(bool, cut);
    const QString text(length, QLatin1Char('x'));
    const QString shown = diagnosticText(text);
    if (!cut) {
        QCOMPARE(shown, text);
        return;
    }
    QVERIFY(shown.startsWith(QString(1000, QLatin1Char('x')) + QStringLiteral("…")));
    // The text names its original length, so the log still tells how large the reply was.
    QVERIFY2(shown.contains(QString::number(length)), qPrintable(shown.right(40)));
    // At most 99 characters may follow the 1000 kept ones, whatever the input length.
    QVERIFY(shown.size() < 1100);
}

void TestFetch::errorStatusSaysWhy()
{
    QVERIFY(server.control("mode=throttle&retry_after=7"));
    KeywordStore store;
    store.reset({"ab"});
    QStringList shown;
    DebugCapture capture;
    const FetchResult result = fetchSuggestions(engines[1], "ab", store, recordingContext(&shown, store));
    QCOMPARE(result.httpStatus, 429);
    // The header value is handed on as raw bytes, not as a parsed number.
    QCOMPARE(result.retryAfter, QByteArray("7"));
    QVERIFY(shown.isEmpty());
    QCOMPARE(capture.lines(), QStringList({QStringLiteral("ab 搜狗 失败 HTTP 429")}));
    // init doesn't set retry_after, so this test has to restore it or the 7 would stay for later
    // tests.
    QVERIFY(server.control("mode=normal&retry_after=120"));
}

// Provides a main() with a QCoreApplication, so the tests need no display. The moc include after
// it is needed because the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestFetch)
#include "tst_fetch.moc"

// The harvest engine against the fixture server, without a window:
// expansion modifiers, exclusion words, the proxy setting, the pool that
// stays full, and the edges of a run: stop, restart, reuse after a
// shutdown, a silent or hanging source and paused ones.
#include "extraction.h"
#include "harvestengine.h"
#include "httpfixture.h"
#include "httprequest.h"
#include "suggestserver.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QtTest>

Q_DECLARE_METATYPE(TickOutcome)

namespace {

QString encoded(const QString &keyword)
{
    return QString::fromLatin1(keyword.toUtf8().toPercentEncoding());
}

// A fixture mode for one source only (by name), the others answering.
QString modeFor(const QString &mode, const QString &sourceName)
{
    return QStringLiteral("mode=%1&fault_source=%2").arg(mode, encoded(sourceName));
}

// The request lines of one source: 百度 asks /sugrec?...&wd=<keyword>.
QStringList baiduRequests(const QStringList &lines)
{
    QStringList asked;
    for (const QString &line : lines)
        if (line.contains(QLatin1String("/sugrec?")))
            asked.append(line);
    return asked;
}

bool asks(const QStringList &lines, const QString &keyword)
{
    const QString needle = QStringLiteral("wd=") + encoded(keyword);
    for (const QString &line : lines)
        if (line.contains(needle + QLatin1Char('&')) || line.contains(needle + QLatin1Char(' ')))
            return true;
    return false;
}

// The fixture's words for a keyword that has no line break, once cleaned.
QStringList fixtureWords(const QString &keyword)
{
    QStringList words;
    for (const QString &word : expectedSuggestions(keyword))
        words.append(cleanCandidate(word));
    return words;
}

// A finished run: every word of the store with its record.
struct Run
{
    WordMap words;
    QMap<QString, int> counters;
    QStringList log;
};

} // namespace

class TestEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void modifiersAskEverySourceBesideTheSeed();
    void modifiersStopAtTheSeedsQuota_data();
    void modifiersStopAtTheSeedsQuota();
    void modifiersOffAsksOnlyTheSeed();
    void exclusionDropsAWordAndItsBranch();
    void textOptionsReachTheRun_data();
    void textOptionsReachTheRun();
    void seedsLoseTheirLineBreaks();
    void proxySettingIsUsed();
    void firstRequestsGoOutWithoutATick();
    void endedTasksTopThePoolUpBetweenTicks();
    void evidenceFromSourcesThatRankDifferently();
    void stopDropsTheRunsQueuedTasks();
    void seedRuleIsTakenWhenTheRunStarts();
    void engineRunsAgainAfterShutdown();
    void silentSourceHoldsNeitherLayerNorEnd_data();
    void silentSourceHoldsNeitherLayerNorEnd();
    void hangingSourceIsSetAsideBeforeItsTimeOut();
    void pausedSourcesWordsAreCountedAtTheEnd();

private:
    Run harvest(HarvestEngine &engine, const QStringList &seeds, int quota, int depth);
    void configure(HarvestEngine &engine, const QList<int> &sources, int threads);

    SuggestServer server;
    QList<tEngine> sources;
};

void TestEngine::initTestCase()
{
    QString error;
    QVERIFY2(server.start({}, &error), qPrintable(error));
    sources = server.engines();
}

void TestEngine::init()
{
    QVERIFY(server.control("mode=normal&latency_ms=0&count=2&foreign=1&fault_source=&retry_after=120&rank=same"));
    server.resetRequests();
}

void TestEngine::configure(HarvestEngine &engine, const QList<int> &selected, int threads)
{
    engine.setSources(sources);
    engine.setSourceSelection([selected](int index) { return selected.contains(index); });
    engine.pool.setMaxThreadCount(threads);
}

Run TestEngine::harvest(HarvestEngine &engine, const QStringList &seeds, int quota, int depth)
{
    Run run;
    QObject::connect(&engine, &HarvestEngine::logLine,
                     [&run](const QString &line) { run.log.append(line); });
    QSignalSpy finished(&engine, &HarvestEngine::finished);
    engine.setQuota(quota);
    engine.setDepth(depth);
    engine.start(seeds);
    if (!finished.wait(30000))
        qWarning() << "the run did not finish";
    std::lock_guard<std::mutex> lock(engine.store.wordLock);
    run.words = engine.store.words;
    run.counters = engine.store.rootCounts;
    return run;
}

void TestEngine::modifiersAskEverySourceBesideTheSeed()
{
    HarvestEngine engine;
    configure(engine, {0, 14}, 4); // 百度 and BiliBili (its replies are \u-escaped)
    tHarvestOptions options;
    options.modifiersOn = true;
    options.modifierPatterns = QStringList{QStringLiteral("* a"), QStringLiteral("*怎么"),
                                           QStringLiteral("为什么*")};
    engine.setHarvestOptions(options);
    const QString seed = QStringLiteral("手机");
    const Run run = harvest(engine, {seed}, 1000, 1);

    // Each selected source got the seed and every expanded query, as UTF-8
    // percent escapes, and nothing else.
    const QStringList lines = server.requestLines();
    QCOMPARE(lines.size(), 2 * 4);
    for (const QString &query : {seed, seed + " a", seed + "怎么", "为什么" + seed}) {
        for (const QString &param : {QStringLiteral("wd="), QStringLiteral("term=")}) {
            const QString needle = param + encoded(query) + QLatin1Char(' ');
            const int hits = int(std::count_if(lines.begin(), lines.end(), [&](const QString &line) {
                return line.contains(needle) || line.contains(param + encoded(query) + '&');
            }));
            QVERIFY2(hits == 1, qPrintable(needle + "\n" + lines.join('\n')));
        }
    }

    // The suggestions of the expanded queries belong to the seed.
    for (const QString &query : {seed + "a", seed + "怎么", "为什么" + seed}) {
        for (const QString &word : expectedSuggestions(query, 2, false)) {
            QVERIFY2(run.words.contains(word), qPrintable(word));
            QCOMPARE(run.words.value(word).root, seed);
            QCOMPARE(run.words.value(word).parent, seed);
            QCOMPARE(run.words.value(word).layer, 2);
        }
    }
    // An expanded query is not a word of its own.
    QVERIFY(!run.words.contains(seed + " a"));
    QVERIFY(!run.words.contains(seed + "怎么"));
    QCOMPARE(run.counters.value(seed), run.words.size() - 1);
}

void TestEngine::modifiersStopAtTheSeedsQuota_data()
{
    QTest::addColumn<int>("quota");
    QTest::addColumn<int>("expectedWords");
    QTest::addColumn<int>("expectedRequests");
    // One source, one thread: the seed's own reply (3 words) comes first,
    // then the expanded queries in pattern order, each capped at the quota.
    QTest::newRow("quota met by the seed") << 3 << 3 << 1;
    QTest::newRow("first query tops it up") << 5 << 5 << 2;
    QTest::newRow("room for all") << 100 << 3 + 3 * 3 - 2 << 4;
}

void TestEngine::modifiersStopAtTheSeedsQuota()
{
    QFETCH(int, quota);
    QFETCH(int, expectedWords);
    QFETCH(int, expectedRequests);
    HarvestEngine engine;
    configure(engine, {0}, 1);
    tHarvestOptions options;
    options.modifiersOn = true;
    options.modifierPatterns = QStringList{QStringLiteral("*x"), QStringLiteral("*y"), QStringLiteral("*z")};
    engine.setHarvestOptions(options);
    const Run run = harvest(engine, {QStringLiteral("ab")}, quota, 1);
    QCOMPARE(run.counters.value("ab"), expectedWords);
    QCOMPARE(run.words.size(), 1 + expectedWords);
    QCOMPARE(server.requestLines().size(), expectedRequests);
}

void TestEngine::modifiersOffAsksOnlyTheSeed()
{
    HarvestEngine engine;
    configure(engine, {0, 1}, 4);
    engine.setHarvestOptions(tHarvestOptions()); // defaults: modifiers off
    const Run run = harvest(engine, {QStringLiteral("ab")}, 100, 1);
    QCOMPARE(server.requestLines().size(), 2);
    QCOMPARE(run.words.size(), 4);
}

void TestEngine::exclusionDropsAWordAndItsBranch()
{
    HarvestEngine engine;
    configure(engine, {0}, 2);
    tHarvestOptions options;
    options.excludedWords = QStringList{QStringLiteral("XB"), QStringLiteral("外")}; // any case
    engine.setHarvestOptions(options);
    const Run run = harvest(engine, {QStringLiteral("x")}, 100, 2);

    // Layer 2: xa kept; xb and 外1 dropped. Layer 3 from xa: xaa and xab
    // kept, 外2 dropped. xb's branch (xba, xbb) is never asked for.
    QCOMPARE(run.words.keys(), QStringList({"x", "xa", "xaa", "xab"}));
    const QStringList lines = server.requestLines();
    QCOMPARE(lines.size(), 2); // x, then xa; xb was never asked
    for (const QString &line : lines)
        QVERIFY2(!line.contains("wd=xb"), qPrintable(line));
    QVERIFY2(run.log.contains(QStringLiteral("排除词过滤掉 3 个建议")), qPrintable(run.log.join('\n')));
}

void TestEngine::textOptionsReachTheRun_data()
{
    QTest::addColumn<bool>("keepLatinSpaces");
    QTest::addColumn<int>("maxLength");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("tooLongLine"); // empty: no such line
    const QString k25(25, QLatin1Char('k'));
    // Seeds "air fryer" and 25 k's, two sources, depth 1; the exclusion
    // word "Fryer/B" drops the "b" word of "air fryer" in both forms.
    QTest::newRow("defaults")
        << true << 25 << QStringList{"air fryer", "air fryera", "外9", k25, "外25"}
        << QStringLiteral("4 个建议超过 25 个字，未收录");
    QTest::newRow("every space removed, longer words")
        << false << 26 << QStringList{"air fryer", "airfryera", "外9", k25, k25 + "a", k25 + "b",
                                      "外25"}
        << QString();
}

// The options' text rules apply to the run: spaces, the length limit (its
// drops counted in the closing lines, not as failures) and the cleaned
// exclusion words.
void TestEngine::textOptionsReachTheRun()
{
    QFETCH(bool, keepLatinSpaces);
    QFETCH(int, maxLength);
    QFETCH(QStringList, words);
    QFETCH(QString, tooLongLine);
    HarvestEngine engine;
    configure(engine, {0, 15}, 2); // 百度 and 抖音 (its replies are \u-escaped)
    tHarvestOptions options;
    options.keepLatinSpaces = keepLatinSpaces;
    options.maxSuggestionLength = maxLength;
    options.excludedWords = QStringList{QStringLiteral("Fryer/B")};
    engine.setHarvestOptions(options);
    const QString k25(25, QLatin1Char('k'));
    const Run run = harvest(engine, {QStringLiteral("air fryer"), k25}, 100, 1);

    std::sort(words.begin(), words.end());
    QCOMPARE(run.words.keys(), words);
    const QString log = run.log.join('\n');
    QVERIFY2(run.log.contains(QStringLiteral("排除词过滤掉 2 个建议")), qPrintable(log));
    if (tooLongLine.isEmpty())
        QVERIFY2(!log.contains(QStringLiteral("未收录")), qPrintable(log));
    else
        QVERIFY2(run.log.contains(tooLongLine), qPrintable(log));
    for (const int source : {0, 15}) {
        const SourceFigures figures = engine.health.snapshot(source).run;
        QCOMPARE(figures.requests, 2);
        QCOMPARE(figures.withSuggestions, 2);
        QCOMPARE(figures.failures, 0);
        QCOMPARE(figures.count(FetchOutcome::NoMatch), 0);
    }
}

// A seed is stored and asked like any word: a line break or other control
// character in it becomes a space; its spaces stay as typed.
void TestEngine::seedsLoseTheirLineBreaks()
{
    HarvestEngine engine;
    configure(engine, {0}, 1);
    const Run run = harvest(engine,
                            {QStringLiteral("air\u2028fryer"), QStringLiteral("手机\t壳"),
                             QStringLiteral("x  y\u0085")},
                            100, 1);
    QStringList expected{"air fryer", "手机 壳", "x  y "};
    for (const QString &seed : QStringList(expected))
        expected += fixtureWords(seed);
    expected.sort();
    QCOMPARE(run.words.keys(), expected);
    QCOMPARE(run.counters.value(QStringLiteral("手机 壳")), 3);
    const QStringList lines = server.requestLines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines.join('\n').contains(QStringLiteral("wd=air%20fryer")), qPrintable(lines.join('\n')));
}

void TestEngine::proxySettingIsUsed()
{
    HttpFixture proxy;
    QVERIFY2(proxy.isRunning(), qPrintable(proxy.errorString()));
    const auto accepted = [&proxy] {
        HttpRequest request;
        request.setProxyUrl(QString());
        const QByteArray stats = request.get(proxy.url(QStringLiteral("/stats")));
        return stats.mid(stats.indexOf("accepted=") + 9).split(' ').first().toInt();
    };
    const int before = accepted();

    HarvestEngine engine;
    configure(engine, {0, 1}, 2);
    tHarvestOptions options;
    options.proxyMode = kProxyUrl;
    options.proxyUrl = proxy.url(QString());
    engine.setHarvestOptions(options);
    Run run = harvest(engine, {QStringLiteral("ab")}, 100, 1);
    QCOMPARE(run.words.size(), 4);
    // A tunnel through the proxy for each of the two requests.
    QVERIFY2(accepted() - before >= 2, qPrintable(QString::number(accepted() - before)));

    // A proxy that is not there: every request fails, so the setting is
    // really what carries the traffic.
    HarvestEngine broken;
    configure(broken, {0, 1}, 2);
    options.proxyUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedLocalPort());
    broken.setHarvestOptions(options);
    run = harvest(broken, {QStringLiteral("cd")}, 100, 1);
    QCOMPARE(run.words.size(), 1);
    QCOMPARE(broken.health.snapshot(0).run.count(FetchOutcome::ConnectFailed), 1);
}

namespace {

// The tick a start queues, delivered now. Only events queued so far are
// delivered, so top-ups that the tick's tasks queue wait for the caller.
void runStartTick(HarvestEngine &engine)
{
    QCoreApplication::sendPostedEvents(&engine, QEvent::MetaCall);
}

} // namespace

void TestEngine::firstRequestsGoOutWithoutATick()
{
    // No timer-driven tick at all, as in the window between its ticks.
    HarvestEngine engine(false);
    configure(engine, {0, 1}, 2);
    engine.setQuota(100);
    engine.setDepth(1);
    engine.start({"a", "b"});
    QTRY_COMPARE_WITH_TIMEOUT(server.requestLines().size(), 4, 10000);
    QVERIFY(engine.pool.waitForDone(10000));
    QCOMPARE(engine.tick(), TickOutcome::Finished);
}

void TestEngine::endedTasksTopThePoolUpBetweenTicks()
{
    // The window's way: the timer is not connected, each tick is called.
    HarvestEngine engine(false);
    configure(engine, {0}, 2);
    engine.setQuota(100);
    engine.setDepth(1);
    QStringList seeds;
    for (int i = 0; i < 10; ++i)
        seeds.append(QStringLiteral("s%1").arg(i));
    engine.start(seeds);

    // The start's tick takes words up until it has started more than twice
    // the threads: five words with one source.
    runStartTick(engine);
    QVERIFY(engine.pool.waitForDone(10000));
    QCOMPARE(server.requestLines().size(), 5);

    // Their ends queued a top-up; with no further tick the pool is filled
    // again, in key order.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestLines().size(), 10, 10000);
    QVERIFY(engine.pool.waitForDone(10000));
    QCOMPARE(engine.tick(), TickOutcome::Finished);
}

// Three sources put the same four words in different orders (the fixture
// rotates each source's list by its table position): every word has all
// three as sources, and the score orders them by their positions.
void TestEngine::evidenceFromSourcesThatRankDifferently()
{
    QVERIFY(server.control("count=4&foreign=0&rank=rotate"));
    HarvestEngine engine;
    configure(engine, {0, 1, 3}, 3); // rotated by 0, 1 and 3
    const Run run = harvest(engine, {QStringLiteral("k")}, 1000, 1);

    // 百度: ka kb kc kd; 搜狗: kb kc kd ka; 必应: kd ka kb kc
    const QMap<QString, QVector<int>> positions{{"ka", {1, 4, 2}},
                                                {"kb", {2, 1, 3}},
                                                {"kc", {3, 2, 4}},
                                                {"kd", {4, 3, 1}}};
    QList<QPair<double, QString>> scored;
    for (auto it = positions.cbegin(); it != positions.cend(); ++it) {
        const WordMap::Id id = run.words.findId(it.key());
        QVERIFY2(id != WordMap::kNoText, qPrintable(it.key()));
        const tEvidence evidence = run.words.evidenceOf(id);
        QCOMPARE(evidence.sources, 0b1011u);
        QCOMPARE(evidence.replies, 3);
        const QVector<int> &expected = it.value();
        QCOMPARE(run.words.bestPositionIn(id, 0), expected[0]);
        QCOMPARE(run.words.bestPositionIn(id, 1), expected[1]);
        QCOMPARE(run.words.bestPositionIn(id, 3), expected[2]);
        QCOMPARE(evidence.bestPosition, *std::min_element(expected.begin(), expected.end()));
        scored.append({evidence.score, it.key()});
    }
    std::sort(scored.begin(), scored.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList order;
    for (const auto &entry : scored)
        order << entry.second;
    QCOMPARE(order, QStringList({"kb", "ka", "kd", "kc"}));

    // Each word was brought by one source and also suggested by the other two.
    int brought = 0, also = 0;
    for (int source : {0, 1, 3}) {
        brought += engine.store.tallyOf(source).brought;
        also += engine.store.tallyOf(source).alsoSuggested;
    }
    QCOMPARE(brought, 4);
    QCOMPARE(also, 8);
    QCOMPARE(engine.store.sourceNames.value(3), QStringLiteral("必应"));
}

void TestEngine::stopDropsTheRunsQueuedTasks()
{
    const QString baidu = sources.at(0).name;
    QVERIFY(server.control(modeFor("hold", baidu)));
    HarvestEngine engine;
    configure(engine, {0}, 1); // one thread: two tasks handed out, the rest queued
    engine.setQuota(100);
    engine.setDepth(1);
    engine.start({"a", "b", "c", "d"});

    // The first tick takes up three words (more than twice the threads):
    // a runs and is held at the server, b waits for the thread, c in the gate.
    QTRY_COMPARE_WITH_TIMEOUT(server.requestLines().size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(engine.pendingTasks(), 3, 5000);
    engine.stop();
    QCOMPARE(engine.pendingTasks(), 1);

    QSignalSpy finished(&engine, &HarvestEngine::finished);
    engine.start({"x"});
    QVERIFY(server.control("mode=normal&fault_source="));
    QVERIFY(finished.wait(20000));
    QVERIFY(engine.pool.waitForDone(10000));

    // The held request ended after the restart; nothing else of the old run
    // was asked, and the new run's figures hold its own request only.
    const QStringList lines = server.requestLines();
    QCOMPARE(lines.size(), 2);
    QVERIFY2(asks(lines, "a") && asks(lines, "x"), qPrintable(lines.join('\n')));
    QCOMPARE(engine.health.snapshot(0).run.requests, 1);
    QCOMPARE(engine.health.snapshot(0).total.requests, 2);
    std::lock_guard<std::mutex> lock(engine.store.wordLock);
    QVERIFY(engine.store.words.contains("xa"));
    QVERIFY(!engine.store.words.contains("aa"));
}

void TestEngine::seedRuleIsTakenWhenTheRunStarts()
{
    const QString baidu = sources.at(0).name;
    QVERIFY(server.control(modeFor("hold", baidu)));
    HarvestEngine engine;
    configure(engine, {0}, 1);
    engine.setQuota(100);
    engine.setDepth(1);
    engine.setRequireRoot(false);
    QSignalSpy finished(&engine, &HarvestEngine::finished);
    engine.start({"ab"});
    QTRY_COMPARE_WITH_TIMEOUT(server.requestLines().size(), 1, 10000);

    // Ticked while the run waits for its reply: the run keeps its rule.
    engine.setRequireRoot(true);
    QVERIFY(server.control("mode=normal&fault_source="));
    QVERIFY(finished.wait(20000));
    {
        std::lock_guard<std::mutex> lock(engine.store.wordLock);
        QVERIFY(engine.store.words.contains("aba"));
        QVERIFY(engine.store.words.contains(QString::fromUtf8("外2")));
    }

    // The next run takes the new rule.
    engine.start({"cd"});
    QVERIFY(finished.wait(20000));
    std::lock_guard<std::mutex> lock(engine.store.wordLock);
    QVERIFY(engine.store.words.contains("cda"));
    QVERIFY(!engine.store.words.contains(QString::fromUtf8("外2")));
}

void TestEngine::engineRunsAgainAfterShutdown()
{
    const QString baidu = sources.at(0).name;
    QVERIFY(server.control(modeFor("hold", baidu)));
    HarvestEngine engine;
    // One thread, two sources: one task of each in flight, 搜狗's waiting
    // in the pool behind 百度's held one.
    configure(engine, {0, 1}, 1);
    engine.setQuota(100);
    engine.setDepth(1);
    engine.start({"a"});
    QTRY_COMPARE_WITH_TIMEOUT(server.requestLines().size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(engine.pendingTasks(), 2, 5000);
    engine.shutdown();
    QCOMPARE(engine.pendingTasks(), 0);

    QVERIFY(server.control("mode=normal&fault_source="));
    server.resetRequests();
    QSignalSpy finished(&engine, &HarvestEngine::finished);
    engine.start({"b"});
    QVERIFY2(finished.wait(20000), "the run after the shutdown never finished");
    QCOMPARE(server.requestLines().size(), 2);
    std::lock_guard<std::mutex> lock(engine.store.wordLock);
    QCOMPARE(engine.store.size(), 4); // b, ba, bb, 外1
}

void TestEngine::silentSourceHoldsNeitherLayerNorEnd_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<TickOutcome>("expected");
    QTest::newRow("the layer rises") << 2 << TickOutcome::NextLayer;
    QTest::newRow("the run ends") << 1 << TickOutcome::Finished;
}

void TestEngine::silentSourceHoldsNeitherLayerNorEnd()
{
    QFETCH(int, depth);
    QFETCH(TickOutcome, expected);
    const QString baidu = sources.at(0).name;
    QVERIFY(server.control(modeFor("hold", baidu)));
    tHarvestOptions options;
    options.net.stallTimeoutSeconds = 3;
    // The test ticks by hand, so that each tick comes when it says.
    HarvestEngine engine(false);
    configure(engine, {0, 1, 2, 3}, 4); // two tasks of each source in flight at most
    engine.setHarvestOptions(options);
    engine.setQuota(100);
    engine.setDepth(depth);
    QStringList log;
    connect(&engine, &HarvestEngine::logLine, this, [&log](const QString &line) { log.append(line); });
    engine.start({"a", "b", "c", "d"});

    // The start's tick takes up a, b and c; d follows in the top-up when the
    // answering sources' tasks end. 百度 holds a and b; c and d wait.
    runStartTick(engine);
    for (int source = 1; source <= 3; ++source)
        QTRY_COMPARE_WITH_TIMEOUT(engine.health.snapshot(source).run.requests, 4, 10000);

    // Both time out: 百度 is silent. c goes as its probe, held again; d is
    // set aside.
    QTRY_COMPARE_WITH_TIMEOUT(engine.health.snapshot(0).run.failures, 2, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(baiduRequests(server.requestLines()).size(), 3, 5000);
    QCOMPARE(engine.pendingTasks(), 2);

    // Nothing of the layer is due, and the probe out does not hold it.
    QCOMPARE(engine.tick(), expected);
    const QStringList baiduLines = baiduRequests(server.requestLines());
    QVERIFY2(!asks(baiduLines, "d"), qPrintable(baiduLines.join('\n')));
    if (expected == TickOutcome::Finished) {
        const QString line = QString::fromUtf8("%1：超时 2 次，1 个词没有问它").arg(baidu);
        QVERIFY2(log.contains(line), qPrintable(log.join('\n')));
    }

    // The probe's words still come in when it answers.
    QVERIFY(server.control("mode=normal&fault_source=&count=3"));
    QTRY_VERIFY_WITH_TIMEOUT(engine.health.snapshot(0).run.withSuggestions > 0, 10000);
    std::lock_guard<std::mutex> lock(engine.store.wordLock);
    QVERIFY(engine.store.words.contains("cc"));
    QCOMPARE(engine.store.words.value("cc").layer, 2);
}

void TestEngine::hangingSourceIsSetAsideBeforeItsTimeOut()
{
    const QString baidu = sources.at(0).name;
    QVERIFY(server.control(modeFor("hold", baidu)));
    tHarvestOptions options;
    // Far beyond the test's wait: the run must not need 百度 to fail first.
    options.net.timeoutSeconds = 120;
    options.net.stallTimeoutSeconds = 60;
    HarvestEngine engine;
    configure(engine, {0, 1, 2, 3}, 4); // two tasks of each source in flight at most
    engine.setHarvestOptions(options);
    engine.setQuota(100);
    engine.setDepth(2);
    QStringList log;
    connect(&engine, &HarvestEngine::logLine, this, [&log](const QString &line) { log.append(line); });
    QSignalSpy raised(&engine, &HarvestEngine::layerRaised);
    QSignalSpy finished(&engine, &HarvestEngine::finished);
    engine.start({"a", "b", "c", "d"});

    // 百度 holds a and b without a byte; both layers pass, and the run
    // ends, while its two requests are still out.
    QVERIFY2(finished.wait(30000), "the run waited for the hanging source's time-out");
    QCOMPARE(raised.count(), 1);
    QCOMPARE(engine.health.snapshot(0).run.failures, 0);
    QCOMPARE(engine.pendingTasks(), 2);
    const QStringList baiduLines = baiduRequests(server.requestLines());
    QCOMPARE(baiduLines.size(), 2);
    QVERIFY2(asks(baiduLines, "a") && asks(baiduLines, "b"), qPrintable(baiduLines.join('\n')));
    // c, d and the second layer's words were asked of the others only.
    for (int source = 1; source <= 3; ++source)
        QVERIFY(engine.health.snapshot(source).run.requests > 4);
    const QRegularExpression notAsked(
        QString::fromUtf8("^%1：无失败，([0-9]+) 个词没有问它$").arg(QRegularExpression::escape(baidu)));
    const QStringList baiduReport = log.filter(notAsked);
    QCOMPARE(baiduReport.size(), 1);
    QVERIFY2(notAsked.match(baiduReport.first()).captured(1).toInt() > 2, qPrintable(baiduReport.first()));

    // When 百度 answers after all, its words are merged as usual and it
    // is no longer silent.
    QVERIFY(server.control("mode=normal&fault_source=&count=3"));
    QTRY_COMPARE_WITH_TIMEOUT(engine.health.snapshot(0).run.withSuggestions, 2, 10000);
    QVERIFY(!engine.health.backoff().isSilent(0));
    QTRY_COMPARE_WITH_TIMEOUT(engine.pendingTasks(), 0, 5000);
    std::lock_guard<std::mutex> lock(engine.store.wordLock);
    for (const char *word : {"ac", "bc"}) {
        QVERIFY2(engine.store.words.contains(word), word);
        QCOMPARE(engine.store.words.value(word).layer, 2);
    }
}

void TestEngine::pausedSourcesWordsAreCountedAtTheEnd()
{
    // Every source asks for a minute's rest at its first reply.
    QVERIFY(server.control("mode=throttle&retry_after=60&fault_source="));
    HarvestEngine engine(false);
    configure(engine, {0, 1}, 1); // one task of each source at a time
    engine.setQuota(100);
    engine.setDepth(1);
    QStringList log;
    connect(&engine, &HarvestEngine::logLine, this, [&log](const QString &line) { log.append(line); });
    engine.start({"a", "b", "c"});

    // The start's tick: a goes to both sources, b waits in the gate; c is
    // taken up while both rest.
    runStartTick(engine);
    QTRY_VERIFY_WITH_TIMEOUT(engine.health.backoff().isPaused(0) && engine.health.backoff().isPaused(1),
                             10000);
    QTRY_COMPARE_WITH_TIMEOUT(engine.pool.activeThreadCount(), 0, 5000);
    QCOMPARE(engine.tick(), TickOutcome::Finished);
    QCOMPARE(server.requestLines().size(), 2);

    for (int source = 0; source < 2; ++source) {
        const QString line = QString::fromUtf8("%1：HTTP 429 1 次，本次采集中曾暂停，2 个词没有问它")
                                 .arg(sources.at(source).name);
        QVERIFY2(log.contains(line), qPrintable(log.join('\n')));
    }
}

QTEST_GUILESS_MAIN(TestEngine)
#include "tst_engine.moc"

/*
 * Runs the scheduler step by step on a real keyword store, with a callback that notes each task in
 * place of fetching anything. A test fills the store with seeds, runs one tick, plays the replies
 * by merging found words under the run's id, and runs the next tick. The store carries the state
 * between ticks: the current layer, the collected marks and the word count per seed. Expected
 * diagnostic lines are compared as text, so a changed wording or order fails here. The small text
 * helpers for the status line, number fields and seed pane are tested as well.
 */
#include "debugcapture.h"
#include "merge.h"
#include "scheduler.h"
#include "statusline.h"

#include <QtTest>

namespace {

// Only the name is set, since the tests tell sources apart by it. The list order e0, e1, ... is
// also the order in which tasks for a word are expected.
QList<tEngine> namedEngines(int count)
{
    QList<tEngine> engines;
    for (int i = 0; i < count; ++i) {
        tEngine engine;
        engine.name = QStringLiteral("e%1").arg(i);
        engines.append(engine);
    }
    return engines;
}

struct Started
{
    QString engine;
    QString word;
    // QCOMPARE on single entries and on whole lists needs this; both parts must match.
    bool operator==(const Started &other) const
    {
        return engine == other.engine && word == other.word;
    }
};

// Runs one tick with every engine selected unless told otherwise and
// records the tasks it starts and the diagnostic lines it writes.
struct Tick
{
    QList<Started> started;
    QStringList lines;
    // Only a placeholder until the constructor stores what the tick returned.
    TickOutcome outcome = TickOutcome::Busy;
    bool lockFreeAfterwards = false;

    // Mind the order: pending comes last here, after selected, but scheduleTick() takes it before
    // selected. Both defaults of 0 make a tick believe that no task is running, even right after
    // one that started some.
    Tick(KeywordStore &store, const QList<tEngine> &engines, int quota, int depth,
         int maxThreads = 10, int active = 0,
         std::function<bool(const tEngine &)> selected = [](const tEngine &) { return true; },
         int pending = 0)
    {
        {
            // Collects the diagnostic lines while it lives. They must be copied out before the
            // inner block ends, and the block keeps other output of the test from being captured.
            DebugCapture capture;
            outcome = scheduleTick(store, engines, quota, depth, maxThreads, active, pending,
                                   selected, [&](const tEngine *engine, const QString &word) {
                                       // Nothing runs and nothing replies, so new words appear in
                                       // the store only when a test merges them.
                                       started.append({engine->name, word});
                                   });
            lines = capture.lines();
        }
        // Shows whether the tick gave back the store's lock on the path it took. It is released
        // again at once, so that later steps on the same store can go on.
        lockFreeAfterwards = store.wordLock.try_lock();
        if (lockFreeAfterwards)
            store.wordLock.unlock();
    }

    // Each word once, in the order its first task started. Words that were taken up without a
    // task, because their seed was full, don't appear; look at the collected mark for those.
    QStringList words() const
    {
        QStringList out;
        for (const Started &s : started)
            if (!out.contains(s.word))
                out.append(s.word);
        return out;
    }
};

} // namespace

class TestScheduler : public QObject
{
    Q_OBJECT

private slots:
    void busyWhenNoThreadIsFree_data();
    void busyWhenNoThreadIsFree();
    void quotaZeroFinishesAtOnce();
    void noSourceSelectedClimbsToTheDepth_data();
    void noSourceSelectedClimbsToTheDepth();
    void walkStopsAfterMoreThanTwiceTheThreads_data();
    void walkStopsAfterMoreThanTwiceTheThreads();
    void walkFollowsKeyOrder();
    void topUpStopsAtItsBudget_data();
    void topUpStopsAtItsBudget();
    void topUpSkipsFullSeedsAndKeepsTheLayer();
    void onlySelectedSourcesInListOrder();
    void deeperWordsWaitForTheirLayer();
    void quotaStopsOneSeedOnly();
    void emptySeedKeepsItsQuota();
    void layerWaitsForPendingTasks_data();
    void layerWaitsForPendingTasks();
    void statusLine();
    void readNumber_data();
    void readNumber();
    void splitSeeds_data();
    void splitSeeds();
};

void TestScheduler::busyWhenNoThreadIsFree_data()
{
    QTest::addColumn<int>("maxThreads");
    QTest::addColumn<int>("active");
    // A tick needs at least one free thread: active equal to the maximum is already too many, and
    // so is 0 of 0.
    QTest::newRow("all busy") << 5 << 5;
    QTest::newRow("more busy than allowed") << 2 << 4;
    QTest::newRow("no threads allowed") << 0 << 0;
    QTest::newRow("negative maximum") << -1 << 0;
}

void TestScheduler::busyWhenNoThreadIsFree()
{
    QFETCH(int, maxThreads);
    QFETCH(int, active);
    KeywordStore store;
    store.reset({"a", "b"});
    const Tick tick(store, namedEngines(2), 10, 10, maxThreads, active);
    QCOMPARE(tick.outcome, TickOutcome::Busy);
    QVERIFY(tick.started.isEmpty());
    QVERIFY(tick.lines.isEmpty());
    // A busy tick must leave the words alone. A word marked here without a task would be passed by
    // in later ticks and never asked.
    QVERIFY(!store.words.value("a").collected);
}

void TestScheduler::quotaZeroFinishesAtOnce()
{
    KeywordStore store;
    store.reset({"a", "b"});
    // With a quota of 0 each seed is full from the start, since 0 words found already reach it.
    // Both words are marked without a task, and the run ends in this same tick although a depth of
    // 10 is allowed.
    const Tick tick(store, namedEngines(3), 0, 10);
    QCOMPARE(tick.outcome, TickOutcome::Finished);
    QVERIFY(tick.started.isEmpty());
    QVERIFY(tick.lockFreeAfterwards);
    QVERIFY(store.words.value("a").collected);
    QVERIFY(store.words.value("b").collected);
    QCOMPARE(store.currentLayer, 1);
    // The order is fixed: count and verdict for each word in turn, then the end of the layer with
    // its number, then the total of each seed.
    QCOMPARE(tick.lines, QStringList({"词 a 总数量 0", "词 a 够了不安排了", "词 b 总数量 0",
                                      "词 b 够了不安排了", "这一层没有未采集的词了 1", "a 词量 0",
                                      "b 词量 0"}));
}

void TestScheduler::noSourceSelectedClimbsToTheDepth_data()
{
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("ticksToFinish");
    // Layers are counted from 1, so depth 0 ends as early as depth 1.
    QTest::newRow("depth 0") << 0 << 1;
    QTest::newRow("depth 1") << 1 << 1;
    QTest::newRow("depth 3") << 3 << 3;
    QTest::newRow("depth 10") << 10 << 10;
}

void TestScheduler::noSourceSelectedClimbsToTheDepth()
{
    QFETCH(int, depth);
    QFETCH(int, ticksToFinish);
    KeywordStore store;
    store.reset({"a"});
    // Refuses every source, so words are taken up and marked but no task ever starts.
    const auto none = [](const tEngine &) { return false; };

    // Runs all ticks but the last. Each climbs one layer: for depth 3 the first two reach layers 2
    // and 3, and the third finishes.
    for (int i = 1; i < ticksToFinish; ++i) {
        const Tick tick(store, namedEngines(3), 10, depth, 10, 0, none);
        QCOMPARE(tick.outcome, TickOutcome::NextLayer);
        QCOMPARE(store.currentLayer, i + 1);
        QVERIFY(tick.lines.contains(QStringLiteral("进入下一层 %1").arg(i + 1)));
        QVERIFY(tick.lockFreeAfterwards);
        // "a" is marked in the first tick, so later ticks no longer mention it as a word to be
        // asked.
        if (i == 1)
            QVERIFY(tick.lines.contains(QStringLiteral("词 a 不够，安排任务")));
    }
    const Tick last(store, namedEngines(3), 10, depth, 10, 0, none);
    QCOMPARE(last.outcome, TickOutcome::Finished);
    QVERIFY(last.lockFreeAfterwards);
    QCOMPARE(store.currentLayer, qMax(1, depth));
}

void TestScheduler::walkStopsAfterMoreThanTwiceTheThreads_data()
{
    QTest::addColumn<int>("engineCount");
    QTest::addColumn<int>("maxThreads");
    QTest::addColumn<int>("wordsFirstTick");
    // The limit is tested after a whole word, never between its sources: one word gives 3 tasks,
    // not more than 4, so a second is taken and makes 6.
    QTest::newRow("3 sources, 2 threads: 6 > 4 after two words") << 3 << 2 << 2;
    QTest::newRow("1 source, 2 threads: 5 > 4 after five words") << 1 << 2 << 5;
    QTest::newRow("2 sources, 2 threads: exactly 4 is not more") << 2 << 2 << 3;
    // A single word may overshoot the limit by far: 27 tasks against 20.
    QTest::newRow("27 sources, 10 threads") << 27 << 10 << 1;
}

void TestScheduler::walkStopsAfterMoreThanTwiceTheThreads()
{
    QFETCH(int, engineCount);
    QFETCH(int, maxThreads);
    QFETCH(int, wordsFirstTick);
    KeywordStore store;
    // Ten words are more than any row takes up, so it is the limit that stops the walk and not a
    // lack of words.
    store.reset({"w0", "w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9"});
    const QList<tEngine> engines = namedEngines(engineCount);

    const Tick first(store, engines, 10, 10, maxThreads);
    QCOMPARE(first.outcome, TickOutcome::Started);
    QCOMPARE(first.started.size(), wordsFirstTick * engineCount);
    QCOMPARE(first.words().size(), wordsFirstTick);
    QVERIFY(first.lockFreeAfterwards);
    // Words beyond the stop must stay unmarked, as the mark is what decides where the next tick
    // goes on.
    int collected = 0;
    for (const tWord &word : store.words)
        collected += word.collected ? 1 : 0;
    QCOMPARE(collected, wordsFirstTick);

    // The next tick resumes with the first word not yet taken up.
    const Tick second(store, engines, 10, 10, maxThreads);
    QCOMPARE(second.started.first().word, QStringLiteral("w%1").arg(wordsFirstTick));
}

void TestScheduler::walkFollowsKeyOrder()
{
    KeywordStore store;
    // Given as b, a but asked as a, b: the store's key order counts, not the order of the seeds.
    store.reset({"b", "a"});
    const QList<tEngine> engines = namedEngines(1);
    {
        const Tick tick(store, engines, 10, 10);
        QCOMPARE(tick.words(), QStringList({"a", "b"}));
    }
    // Found later, but "1x" sorts before "a" and "z" after it.
    mergeCandidates(store, "b", {"z", "1x"}, false, store.runId());
    {
        // This tick finds layer 1 used up and only raises the layer. The new words, which belong
        // to layer 2, have to wait for the tick after it.
        const Tick tick(store, engines, 10, 10);
        QCOMPARE(tick.outcome, TickOutcome::NextLayer);
    }
    const Tick tick(store, engines, 10, 10);
    QCOMPARE(tick.words(), QStringList({"1x", "z"}));
}

void TestScheduler::topUpStopsAtItsBudget_data()
{
    QTest::addColumn<int>("budget");
    QTest::addColumn<int>("engineCount");
    QTest::addColumn<QStringList>("words"); // taken up, in order
    QTest::newRow("no budget") << 0 << 2 << QStringList();
    QTest::newRow("negative budget") << -1 << 2 << QStringList();
    // Budget 1 with two sources still starts 2 tasks, because a word is asked of all its sources
    // or not begun.
    QTest::newRow("one task: the word that crosses it is finished") << 1 << 2 << QStringList{"s0"};
    // Reaching the budget is enough to stop here, unlike in a tick: with two sources and a limit
    // of 4, a tick would go on to a third word.
    QTest::newRow("exactly two words' worth") << 4 << 2 << QStringList{"s0", "s1"};
    QTest::newRow("3 of 2 sources: two words") << 3 << 2 << QStringList{"s0", "s1"};
    QTest::newRow("more than is due") << 100 << 1 << QStringList{"s0", "s1", "s2", "s3"};
}

// Between ticks, a task that ends takes up due words in key order until at
// least its budget of tasks has started, and leaves the rest for later.
void TestScheduler::topUpStopsAtItsBudget()
{
    QFETCH(int, budget);
    QFETCH(int, engineCount);
    QFETCH(QStringList, words);
    KeywordStore store;
    // Out of order on purpose, so that the expected s0, s1, ... can only come from the key order.
    store.reset({"s3", "s1", "s0", "s2"});
    const QList<tEngine> engines = namedEngines(engineCount);

    QList<Started> started;
    // Passing nullptr for the selection means all sources. The return value counts tasks, not
    // words: two words on two sources give 4.
    const int count = topUpTasks(store, engines, 10, budget, nullptr,
                                 [&](const tEngine *engine, const QString &word) {
                                     started.append({engine->name, word});
                                 });
    QCOMPARE(count, started.size());
    QCOMPARE(started.size(), words.size() * engineCount);
    // Tasks are grouped by word, with the sources in list order inside each group: for two
    // sources, i = 3 is e1 with s1.
    for (int i = 0; i < started.size(); ++i)
        QCOMPARE(started.at(i), (Started{QStringLiteral("e%1").arg(i % engineCount), words.at(i / engineCount)}));
    QVERIFY(store.wordLock.try_lock());
    store.wordLock.unlock();

    // What was not taken up is still due, first in key order.
    QString next;
    const QStringList all{"s0", "s1", "s2", "s3"};
    if (words.size() < all.size()) {
        // nextDue() is asked for layer 1 and returns false, as in the other branch, when no word
        // is left.
        QVERIFY(store.nextDue(1, &next));
        QCOMPARE(next, all.at(words.size()));
    } else {
        QVERIFY(!store.nextDue(1, &next));
    }
}

void TestScheduler::topUpSkipsFullSeedsAndKeepsTheLayer()
{
    KeywordStore store;
    store.reset({"a", "b"});
    // "a" has its quota of 1; "ax" waits in layer 2.
    mergeCandidates(store, "a", {"ax"}, false, store.runId());
    const QList<tEngine> engines = namedEngines(1);
    QStringList asked;
    const auto start = [&](const tEngine *, const QString &word) { asked << word; };

    // Quota 1 and one word found make "a" full, so the only task is the one for "b".
    QCOMPARE(topUpTasks(store, engines, 1, 10, nullptr, start), 1);
    QCOMPARE(asked, QStringList{"b"});
    QVERIFY(store.words.value("a").collected); // taken up, though nothing was asked
    QCOMPARE(store.currentLayer, 1);
    // Topping up never raises the layer, even with nothing left to do in it; that is left to a
    // tick. "ax" of layer 2 therefore stays untouched.
    QCOMPARE(topUpTasks(store, engines, 1, 10, nullptr, start), 0);
    QVERIFY(!store.words.value("ax").collected);
}

void TestScheduler::onlySelectedSourcesInListOrder()
{
    KeywordStore store;
    store.reset({"a"});
    const Tick tick(store, namedEngines(4), 10, 10, 10, 0,
                    [](const tEngine &e) { return e.name != QLatin1String("e1"); });
    // The unselected e1 is left out and the others keep their places in the list.
    QCOMPARE(tick.started, QList<Started>({{"e0", "a"}, {"e2", "a"}, {"e3", "a"}}));
    // One verdict per word, whatever the number of sources. No end-of-layer lines follow, since
    // the tick started tasks.
    QCOMPARE(tick.lines, QStringList({"词 a 总数量 0", "词 a 不够，安排任务"}));
}

void TestScheduler::deeperWordsWaitForTheirLayer()
{
    KeywordStore store;
    store.reset({"s"});
    // Placed straight into layer 3, while reset() has put the store at layer 1.
    store.insertFound("deep", tWord{3, "x", "s", false});
    store.lookup("stray"); // a keyword of an earlier run comes back at layer 0
    const Tick tick(store, namedEngines(1), 10, 10);
    // A word is due at the current layer or below it, so layer 0 is taken along in layer 1 and
    // layer 3 is not.
    QCOMPARE(tick.words(), QStringList({"s", "stray"}));
    QVERIFY(!store.words.value("deep").collected);
}

void TestScheduler::quotaStopsOneSeedOnly()
{
    // Depth 3, quota 10, two seeds: the first gets 12 words, the second 4.
    KeywordStore store;
    store.reset({"A", "B"});
    const QList<tEngine> engines = namedEngines(1);
    QCOMPARE(Tick(store, engines, 10, 3).words(), QStringList({"A", "B"}));

    // The numbers of A are padded to two digits, A00 to A11, so that key order and number order
    // agree.
    QStringList forA, forB;
    for (int i = 0; i < 12; ++i)
        forA.append(QStringLiteral("A%1").arg(i, 2, 10, QLatin1Char('0')));
    for (int i = 0; i < 4; ++i)
        forB.append(QStringLiteral("B%1").arg(i));
    mergeCandidates(store, "A", forA, false, store.runId());
    mergeCandidates(store, "B", forB, false, store.runId());

    // Both seeds are already marked, so this tick only closes layer 1. A keeps all 12 words: the
    // quota stops further asking and doesn't cut what a reply brought.
    const Tick endOfLayer(store, engines, 10, 3);
    QCOMPARE(endOfLayer.outcome, TickOutcome::NextLayer);
    QCOMPARE(endOfLayer.lines,
             QStringList({"这一层没有未采集的词了 1", "A 词量 12", "B 词量 4", "进入下一层 2"}));
    QCOMPARE(store.currentLayer, 2);

    // The 12 words of A come first in key order and are marked without a task, as 12 is over the
    // quota of 10. The walk goes on past them to B's words, whose count of 4 is still short.
    const Tick layer2(store, engines, 10, 3);
    QCOMPARE(layer2.outcome, TickOutcome::Started);
    QCOMPARE(layer2.words(), forB);
    for (const QString &word : forA)
        QVERIFY(store.words.value(word).collected);
    QVERIFY(layer2.lines.contains("词 A00 总数量 12"));
    QVERIFY(layer2.lines.contains("词 A00 够了不安排了"));
    QVERIFY(layer2.lines.contains("词 B0 总数量 4"));
    QVERIFY(layer2.lines.contains("词 B0 不够，安排任务"));

    // Nothing more to take up and B still short: layer 3, then finished.
    QCOMPARE(Tick(store, engines, 10, 3).outcome, TickOutcome::NextLayer);
    QCOMPARE(store.currentLayer, 3);
    // Layer 3 is the depth limit, so the run ends although B has only 4 of its 10 words.
    const Tick last(store, engines, 10, 3);
    QCOMPARE(last.outcome, TickOutcome::Finished);
    QVERIFY(last.lockFreeAfterwards);
}

void TestScheduler::statusLine()
{
    // The arguments are running threads, words and layer, in that order. Digits appear ungrouped,
    // and the two spaces before each label, the first included, are part of the text.
    QCOMPARE(statusText(3, 12345, 2),
             QStringLiteral("  运行线程：<font color='#F00'>3</font>"
                            "  关键词数：<font color='#F00'>12345</font>"
                            "  采集深度：<font color='#F00'>2</font>"));
    QCOMPARE(statusText(0, 0, 1),
             QStringLiteral("  运行线程：<font color='#F00'>0</font>"
                            "  关键词数：<font color='#F00'>0</font>"
                            "  采集深度：<font color='#F00'>1</font>"));
}

void TestScheduler::readNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("value");
    QTest::newRow("default") << "10" << 10;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("negative") << "-3" << -3;
    QTest::newRow("plus") << "+5" << 5;
    // Base 10 is fixed: automatic base detection would read this as octal 8, and the hex row as
    // 16.
    QTest::newRow("leading zeros are decimal") << "010" << 10;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("letters") << "abc" << 0;
    // The whole text must be a number; a valid beginning isn't kept, so this gives 0 and not 12.
    QTest::newRow("trailing letters") << "12abc" << 0;
    QTest::newRow("hex prefix") << "0x10" << 0;
    QTest::newRow("fraction") << "1.5" << 0;
    // A value beyond the range of int becomes 0 and isn't clamped to the largest int.
    QTest::newRow("too large") << "99999999999" << 0;
    QTest::newRow("full-width digits") << "１０" << 0;
}

void TestScheduler::readNumber()
{
    QFETCH(QString, text);
    QFETCH(int, value);
    // The leading :: is needed because the slot has the same name and would otherwise be found
    // first.
    QCOMPARE(::readNumber(text), value);
}

void TestScheduler::splitSeeds_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("seeds");
    // Even an empty text gives one seed, the empty one, so the list is never empty.
    QTest::newRow("empty pane") << "" << QStringList({""});
    QTest::newRow("two lines") << "a\nb" << QStringList({"a", "b"});
    QTest::newRow("empty line kept") << "a\n\nb" << QStringList({"a", "", "b"});
    QTest::newRow("trailing line feed") << "a\n" << QStringList({"a", ""});
    // Only the line feed separates. Spaces, tabs and the carriage return of a Windows line end
    // stay part of the seed.
    QTest::newRow("nothing trimmed") << " a \r\nb\t" << QStringList({" a \r", "b\t"});
    QTest::newRow("repeated seed") << "a\nb\na" << QStringList({"a", "b", "a"});
}

void TestScheduler::splitSeeds()
{
    QFETCH(QString, text);
    QFETCH(QStringList, seeds);
    QCOMPARE(::splitSeeds(text), seeds);

    KeywordStore store;
    store.reset(seeds);
    // Counters are kept per distinct seed: a, b, a gives two, with both a's sharing one. An empty
    // seed gets a counter too.
    QCOMPARE(store.rootCounts.size(), QSet<QString>(seeds.begin(), seeds.end()).size());
}

void TestScheduler::emptySeedKeepsItsQuota()
{
    // A trailing line feed gives the empty seed. Its children have the empty
    // root too, yet they must count under the empty seed, not start chains
    // of their own that escape the quota.
    KeywordStore store;
    store.reset({"a", ""});
    const QList<tEngine> engines = namedEngines(1);
    // The empty string sorts before "a", so it is asked first. Its two children will not yet fill
    // the quota of 3.
    QCOMPARE(Tick(store, engines, 3, 10).words(), QStringList({"", "a"}));
    mergeCandidates(store, "", {"x", "y"}, false, store.runId());
    QCOMPARE(store.words.value("x").root, QString());
    QCOMPARE(store.rootCounts.value(""), 2);

    // A grandchild counts under the empty seed as well.
    mergeCandidates(store, "x", {"xa"}, false, store.runId());
    QCOMPARE(store.words.value("xa").root, QString());
    // The layer comes from the parent, not from the store: x is in layer 2, so xa is in 3,
    // although the store still stands at layer 1.
    QCOMPARE(store.words.value("xa").layer, 3);
    // Two children and one grandchild make 3, which just reaches the quota. Counted under "x"
    // instead, the grandchild would leave the empty seed one short.
    QCOMPARE(store.rootCounts.value(""), 3);
    QVERIFY(!store.rootCounts.contains("x"));

    // Layer 2: the empty seed has its quota of 3, so its children are not fetched.
    Tick next(store, engines, 3, 10);
    // The run goes on because "a" has found nothing yet; the tick only moves from layer 1 to 2.
    QCOMPARE(next.outcome, TickOutcome::NextLayer);
    Tick layer2(store, engines, 3, 10);
    QVERIFY2(layer2.started.isEmpty(), qPrintable(layer2.words().join(',')));
    QVERIFY(layer2.lines.contains(QStringLiteral("词 x 够了不安排了")));
}

void TestScheduler::layerWaitsForPendingTasks_data()
{
    // Pending tasks are those started whose replies may still bring words. Closing the layer or
    // the run before they are in would miss those words.
    QTest::addColumn<int>("depth");
    QTest::addColumn<int>("pending");
    QTest::addColumn<int>("expected");
    QTest::newRow("layer rises when nothing is pending") << 5 << 0 << int(TickOutcome::NextLayer);
    QTest::newRow("layer waits for a pending task") << 5 << 1 << int(TickOutcome::Waiting);
    QTest::newRow("finish when nothing is pending") << 1 << 0 << int(TickOutcome::Finished);
    QTest::newRow("finish waits for pending tasks") << 1 << 7 << int(TickOutcome::Waiting);
}

void TestScheduler::layerWaitsForPendingTasks()
{
    QFETCH(int, depth);
    QFETCH(int, pending);
    QFETCH(int, expected);
    KeywordStore store;
    store.reset({"a"});
    const QList<tEngine> engines = namedEngines(2);
    // Marks "a", so the next tick has nothing left to take up and must decide between rising,
    // finishing and waiting.
    QCOMPARE(Tick(store, engines, 10, depth).outcome, TickOutcome::Started);

    const Tick tick(store, engines, 10, depth, 10, 0,
                    [](const tEngine &) { return true; }, pending);
    // Compared as int because the column is one, which spares the enum a metatype declaration.
    QCOMPARE(int(tick.outcome), expected);
    // Waiting and finishing both leave the layer at 1.
    QCOMPARE(store.currentLayer, expected == int(TickOutcome::NextLayer) ? 2 : 1);
    QVERIFY(tick.lockFreeAfterwards);

    // A late reply of layer 1 arrives while the tick waited: its words are
    // layer 2 and are taken up once the layer rises.
    mergeCandidates(store, "a", {"ab"}, false, store.runId());
    if (expected == int(TickOutcome::Waiting)) {
        // The same tick with nothing pending now decides. At depth 1 it finishes, leaving "ab"
        // unasked because its layer 2 lies beyond the limit.
        QCOMPARE(Tick(store, engines, 10, depth).outcome,
                 depth > 1 ? TickOutcome::NextLayer : TickOutcome::Finished);
    }
}

// A GUI is not needed: even the status line is compared as plain text and never shown in a widget.
QTEST_GUILESS_MAIN(TestScheduler)
#include "tst_scheduler.moc"

// The window's pace line (requests per second, failures and new words of
// the last minute) and the source chart's figures.
#include "runpace.h"
#include "sourcebars.h"

#include <QtTest>

#include <mutex>

class TestRunPace : public QObject
{
    Q_OBJECT

private slots:
    void requestsPerSecondOverFiveSeconds();
    void failuresAndWordsOfTheLastMinute();
    void aNewRunStartsOver();
    void paceLine();
    void barsOfTheSourcesThatTookPart();
};

void TestRunPace::requestsPerSecondOverFiveSeconds()
{
    RunPace pace;
    QCOMPARE(pace.requestsPerSecond(), 0.0);
    pace.add(0, 0, 0, 3);
    QCOMPARE(pace.requestsPerSecond(), 0.0);
    pace.add(1000, 10, 0, 3);
    QCOMPARE(pace.requestsPerSecond(), 10.0);
    pace.add(2000, 40, 0, 3);
    QCOMPARE(pace.requestsPerSecond(), 20.0);
    // Only the last five seconds count: the first second at 10/s falls out.
    pace.add(6000, 60, 0, 3);
    QCOMPARE(pace.requestsPerSecond(), 10.0);
    pace.add(11000, 60, 0, 3);
    QCOMPARE(pace.requestsPerSecond(), 0.0);
}

void TestRunPace::failuresAndWordsOfTheLastMinute()
{
    RunPace pace;
    // One sample a second for two minutes: a failure every second for the
    // first minute only, five words a second throughout.
    for (int s = 0; s <= 120; ++s)
        pace.add(s * 1000, s * 4, qMin(s, 60), 10 + 5 * s);
    QCOMPARE(pace.recentFailures(), 0);
    QCOMPARE(pace.recentWords(), 300);
    QCOMPARE(pace.requestsPerSecond(), 4.0);
    // Half a minute later, with no sample in between, the words of the
    // whole last minute as the samples know them.
    pace.add(150000, 600, 90, 1000);
    QCOMPARE(pace.recentFailures(), 30);
    QCOMPARE(pace.recentWords(), 1000 - (10 + 5 * 90));
}

void TestRunPace::aNewRunStartsOver()
{
    RunPace pace;
    pace.add(0, 100, 10, 500);
    pace.add(1000, 200, 20, 600);
    QCOMPARE(pace.recentWords(), 100);
    // The totals fall back: a new run began.
    pace.add(2000, 0, 0, 3);
    QCOMPARE(pace.recentWords(), 0);
    QCOMPARE(pace.recentFailures(), 0);
    QCOMPARE(pace.requestsPerSecond(), 0.0);
    pace.add(3000, 7, 1, 9);
    QCOMPARE(pace.recentWords(), 6);
    QCOMPARE(pace.requestsPerSecond(), 7.0);
}

void TestRunPace::paceLine()
{
    RunPace pace;
    pace.add(0, 0, 0, 0);
    pace.add(2000, 25, 3, 240);
    QCOMPARE(paceText(pace), QStringLiteral("  每秒请求：12.5  近一分钟失败：3  新词：240"));
}

void TestRunPace::barsOfTheSourcesThatTookPart()
{
    KeywordStore store;
    {
        std::lock_guard<std::mutex> lock(store.wordLock);
        store.reset({QStringLiteral("s")});
        WordMap::Id a = WordMap::kNoText, b = WordMap::kNoText;
        store.insertFound(QStringLiteral("sa"), tWord{2, QStringLiteral("s"), QStringLiteral("s"), false}, &a);
        store.insertFound(QStringLiteral("sb"), tWord{2, QStringLiteral("s"), QStringLiteral("s"), false}, &b);
        store.addEvidence(a, 2, 1, true);
        store.addEvidence(b, 2, 2, true);
        store.addEvidence(a, 0, 1, false);
    }
    SourceHealth health;
    health.beginRun();
    health.record(0, FetchOutcome::Ok, 10, 0);
    health.record(1, FetchOutcome::Timeout, 10, 0); // asked, failed, brought nothing
    health.record(2, FetchOutcome::Ok, 10, 2);
    const QStringList names{QStringLiteral("百度"), QStringLiteral("搜狗"), QStringLiteral("360搜索"),
                            QStringLiteral("必应")};
    const QList<tSourceBar> bars = sourceBars(store, health, names);
    // 必应 was never asked and brought nothing: no bar.
    QCOMPARE(bars.size(), 3);
    QCOMPARE(bars.at(0).name, QStringLiteral("百度"));
    QCOMPARE(bars.at(0).brought, 0);
    QCOMPARE(bars.at(0).alsoSuggested, 1);
    QCOMPARE(bars.at(1).name, QStringLiteral("搜狗"));
    QCOMPARE(bars.at(1).status, SourceStatus::Failing);
    QCOMPARE(bars.at(2).source, 2);
    QCOMPARE(bars.at(2).brought, 2);
    QCOMPARE(bars.at(2).status, SourceStatus::Healthy);
}

QTEST_GUILESS_MAIN(TestRunPace)
#include "tst_runpace.moc"

#include "debugcapture.h"
#include "fetchtask.h"
#include "suggestserver.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Many tasks at once, each on its own thread, merging into one store while
// the "GUI" thread keeps reading it the way the status line does.
class TestFetchConcurrency : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void manyTasksOneStore();

private:
    SuggestServer server;
};

void TestFetchConcurrency::initTestCase()
{
    QVERIFY(server.start({"--latency-ms", "5"}));
}

void TestFetchConcurrency::cleanupTestCase()
{
    server.stop();
}

void TestFetchConcurrency::manyTasksOneStore()
{
    const QList<tEngine> engines = server.engines();
    const QStringList seeds = {"k0", "k1", "k2", "k3", "k4", "k5", "k6", "k7"};
    KeywordStore store;
    store.reset(seeds);
    const std::uint64_t run = store.runId();

    struct Job
    {
        const tEngine *engine;
        QString keyword;
    };
    std::vector<Job> jobs;
    for (const QString &seed : seeds)
        for (const tEngine &engine : engines)
            jobs.push_back({&engine, seed});

    SampleThinner thinner(2);
    std::atomic<int> samplesShown{0};
    std::atomic<int> samplesOffered{0};
    std::atomic<bool> cancel{false};
    std::atomic<size_t> next{0};

    FetchContext ctx;
    ctx.showSample = [&](const QString &candidate) {
        ++samplesOffered;
        Q_UNUSED(candidate);
        if (thinner.offer())
            ++samplesShown;
    };
    ctx.requireRoot = [] { return false; };
    ctx.cancel = &cancel;
    ctx.runId = run;
    ctx.net.timeoutSeconds = 20;

    DebugCapture capture;

    const int threadCount = 16;
    std::vector<std::thread> workers;
    for (int t = 0; t < threadCount; ++t) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < jobs.size(); i = next++)
                fetchSuggestions(*jobs[i].engine, jobs[i].keyword, store, ctx);
        });
    }
    // The store only grows while the workers merge; read it the way the
    // status line does. Failures are noted and checked after the join, so a
    // failing check never leaves threads running.
    int lastSize = 0;
    bool shrank = false;
    while (next < jobs.size()) {
        {
            std::lock_guard<std::mutex> lock(store.wordLock);
            shrank = shrank || store.size() < lastSize;
            lastSize = store.size();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::thread &worker : workers)
        worker.join();
    const int debugLines = capture.count();
    QVERIFY(!shrank);

    // Seeds, two own words per seed, and the one foreign word "外2" that
    // every seed's replies share; the first merge decides its seed.
    QCOMPARE(store.size(), 8 + 16 + 1);
    int counted = 0;
    for (const QString &seed : seeds) {
        for (const QString &word : expectedSuggestions(seed, 2, false)) {
            const tWord record = store.words.value(word);
            QCOMPARE(record.layer, 2);
            QCOMPARE(record.parent, seed);
            QCOMPARE(record.root, seed);
        }
        counted += store.rootCounts.value(seed);
    }
    QCOMPARE(counted, 17);
    const tWord foreign = store.words.value(QStringLiteral("外2"));
    QVERIFY(seeds.contains(foreign.root));
    QCOMPARE(store.rootCounts.value(foreign.root), 3);

    QCOMPARE(debugLines, int(jobs.size()));
    QCOMPARE(samplesOffered.load(), int(jobs.size()) * 3);
    QVERIFY(samplesShown.load() >= 1);
    QVERIFY(samplesShown.load() <= samplesOffered.load());
    QCOMPARE(server.requestLines().size(), int(jobs.size()));
}

QTEST_GUILESS_MAIN(TestFetchConcurrency)
#include "tst_fetchconcurrency.moc"

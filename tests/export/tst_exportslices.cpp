// Exports walk the store a slice of words at a time, letting go of wordLock
// in between. With several slices and a run still merging, every export
// must keep key order, list each word once and miss no word that was there
// when it began.
#include "csvexport.h"
#include "seedrows.h"
#include "storefixture.h"
#include "wordlistexport.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QtTest>

#include <atomic>
#include <functional>
#include <thread>

namespace {

const QStringList kSeeds{QStringLiteral("键盘"), QStringLiteral("手机"), QStringLiteral("mouse")};

// More words than three slices hold, spread over the seeds, with parents
// that are earlier words (so that parent texts differ between slices).
void fillManyWords(KeywordStore &store, int count)
{
    QRandomGenerator random(7);
    std::lock_guard<std::mutex> guard(store.wordLock);
    store.reset(kSeeds);
    QStringList parents = kSeeds;
    for (int i = 0; i < count; ++i) {
        const QString &root = kSeeds.at(i % kSeeds.size());
        tWord record;
        record.layer = 2 + random.bounded(3);
        record.parent = parents.at(random.bounded(parents.size()));
        record.root = root;
        const QString word = root + QString::number(random.generate() % 1000000);
        if (store.insertFound(word, record) && parents.size() < 500)
            parents << word;
    }
}

// A run that keeps merging words while `export` runs; returns what the
// store held before it started.
QStringList whileMerging(KeywordStore &store, const std::function<void()> &exportNow)
{
    const QStringList before = store.words.keys();
    std::atomic<bool> done{false};
    std::atomic<int> merged{0};
    std::thread run([&] {
        QRandomGenerator random(11);
        for (; !done; ++merged) {
            std::lock_guard<std::mutex> guard(store.wordLock);
            tWord record;
            record.layer = 3;
            record.parent = kSeeds.first();
            record.root = kSeeds.first();
            store.insertFound(kSeeds.first() + QStringLiteral("新") + QString::number(random.generate()), record);
        }
    });
    while (merged < 10) // the run is under way before the export starts
        std::this_thread::yield();
    exportNow();
    done = true;
    run.join();
    return before;
}

// Strictly ascending (so no word twice) and containing every word of `before`.
void checkOrderedSuperset(const QStringList &written, const QStringList &before)
{
    for (int i = 1; i < written.size(); ++i)
        QVERIFY2(written.at(i - 1) < written.at(i), qPrintable(written.at(i - 1) + QStringLiteral(" / ") + written.at(i)));
    int at = 0;
    for (const QString &word : before) {
        while (at < written.size() && written.at(at) < word)
            ++at;
        QVERIFY2(at < written.size() && written.at(at) == word, qPrintable(QStringLiteral("missing ") + word));
    }
}

} // namespace

class ExportSlicesTest : public QObject
{
    Q_OBJECT

private slots:
    void quietStoreWrittenExactly();
    void wordListWhileMerging();
    void csvRowsWhileMerging();
    void seedRowsWhileMerging();
};

// Without a run, each export equals a single walk of the store.
void ExportSlicesTest::quietStoreWrittenExactly()
{
    KeywordStore store;
    fillManyWords(store, 60000);
    QVERIFY(store.size() > 3 * 16384);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(writeWordList(buffer, store, "\n").ok);
    QCOMPARE(QString::fromUtf8(buffer.data()), store.words.keys().join('\n') + '\n');

    const QVector<StoredWordRow> rows = storedWordRows(store);
    QCOMPARE(rows.size(), store.size());
    int r = 0;
    for (auto it = store.words.cbegin(); it != store.words.cend(); ++it, ++r) {
        const tWord record = it.value();
        QCOMPARE(rows[r].word, it.key());
        QCOMPARE(rows[r].layer, record.layer);
        QCOMPARE(rows[r].parent, record.parent);
        QCOMPARE(rows[r].root, record.root);
    }

    // Rows longer than a slice: each seed's list is every word under it.
    const QVector<SeedRow> seedRows = buildSeedRows(store, 1000000);
    QCOMPARE(seedRows.size(), kSeeds.size());
    for (const SeedRow &row : seedRows) {
        QStringList expected;
        for (auto it = store.words.cbegin(); it != store.words.cend(); ++it) {
            if (it.layer() > 1 && it.value().root == row.seed)
                expected << it.key();
        }
        QVERIFY(expected.size() > 16384);
        QCOMPARE(row.words, expected.join(','));
    }
}

void ExportSlicesTest::wordListWhileMerging()
{
    KeywordStore store;
    fillManyWords(store, 60000);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const QStringList before = whileMerging(store, [&] { QVERIFY(writeWordList(buffer, store, "\n").ok); });
    QStringList written = QString::fromUtf8(buffer.data()).split('\n');
    QCOMPARE(written.takeLast(), QString());
    checkOrderedSuperset(written, before);
}

void ExportSlicesTest::csvRowsWhileMerging()
{
    KeywordStore store;
    fillManyWords(store, 60000);
    QVector<StoredWordRow> rows;
    const QStringList before = whileMerging(store, [&] { rows = storedWordRows(store); });
    QStringList written;
    for (const StoredWordRow &row : rows) {
        written << row.word;
        // Every row carries its own record, whichever slice it came in.
        const tWord record = store.words.value(row.word);
        QCOMPARE(row.layer, record.layer);
        QCOMPARE(row.parent, record.parent);
        QCOMPARE(row.root, record.root);
    }
    checkOrderedSuperset(written, before);
}

void ExportSlicesTest::seedRowsWhileMerging()
{
    KeywordStore store;
    fillManyWords(store, 60000);
    QVector<SeedRow> rows;
    const QStringList before = whileMerging(store, [&] { rows = buildSeedRows(store, 1000000); });
    QCOMPARE(rows.size(), kSeeds.size());
    for (const SeedRow &row : rows) {
        const QStringList written = row.words.split(',');
        QStringList beforeOfSeed;
        for (const QString &word : before) {
            const tWord record = store.words.value(word);
            if (record.layer > 1 && record.root == row.seed)
                beforeOfSeed << word;
            QVERIFY(record.layer <= 1 || record.root != row.seed || word.startsWith(row.seed));
        }
        checkOrderedSuperset(written, beforeOfSeed);
        for (const QString &word : written)
            QCOMPARE(store.words.value(word).root, row.seed);
    }
}

QTEST_GUILESS_MAIN(ExportSlicesTest)
#include "tst_exportslices.moc"

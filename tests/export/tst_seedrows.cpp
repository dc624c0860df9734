/*
 * Checks the rows that buildSeedRows makes from a store: one row a seed, in key order, with the
 * words found under it joined by commas up to a limit. A table of small stores pins down the edge
 * cases, and random stores are compared with perSeedWalk, a slow but plain statement of the same
 * rule. A last test holds wordLock in another thread to show that the rows wait for it. The first
 * two fill a store through fillStore and then compare seeds and cells in order, so a change in
 * sorting fails them just as a wrong word does.
 */
#include "seedrows.h"
#include "storefixture.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {

// The rule, seed by seed: walk all found words (seeds head rows and are not
// listed), append word and ",", stop once the count reaches the limit, drop
// the final ",".
QString perSeedWalk(const KeywordStore &store, const QString &seed, int limit)
{
    QString list;
    int count = 0;
    for (auto it = store.words.cbegin(); it != store.words.cend(); ++it) {
        if (it.value().layer <= 1 || it.value().root != seed)
            continue;
        list += it.key() + ",";
        // Counting comes after the append, so the first match is listed whatever the limit: with
        // limit 0 the count becomes 1, 1 >= 0 holds and the walk stops with one word.
        if (++count >= limit)
            break;
    }
    // Removes one separator and no more. A found word "a," makes the list "a,," and leaves "a,",
    // keeping the comma that belongs to the word.
    if (list.endsWith(','))
        list.chop(1);
    return list;
}

QString randomWord(QRandomGenerator &random)
{
    static const QString letters = QStringLiteral("abAB,中文字 ");
    QString word;
    // The upper bound is exclusive, so words have 0 to 3 characters.
    const int length = random.bounded(0, 4);
    for (int i = 0; i < length; ++i)
        word += letters.at(random.bounded(letters.size()));
    return word;
}

} // namespace

class SeedRowsTest : public QObject
{
    Q_OBJECT

private slots:
    void rows_data();
    void rows();
    void matchesPerSeedWalk();
    void readsUnderWordLock();
};

void SeedRowsTest::rows_data()
{
    QTest::addColumn<QStringList>("seeds");
    QTest::addColumn<FoundWords>("found");
    QTest::addColumn<int>("limit");
    QTest::addColumn<QStringList>("expectedSeeds");
    QTest::addColumn<QStringList>("expectedCells");

    // The seeds are given as b, a while the rows are expected as a, b: the order of the seed list
    // must not show in the result.
    const QStringList ab{"b", "a"};
    const FoundWords abWords{{"a3", "a"}, {"b1", "b"}, {"a1", "a"}, {"a2", "a"}};
    QTest::newRow("limit 2") << ab << abWords << 2 << QStringList{"a", "b"} << QStringList{"a1,a2", "b1"};
    QTest::newRow("limit 1") << ab << abWords << 1 << QStringList{"a", "b"} << QStringList{"a1", "b1"};
    QTest::newRow("limit 0 admits one") << ab << abWords << 0 << QStringList{"a", "b"}
                                        << QStringList{"a1", "b1"};
    QTest::newRow("negative limit admits one") << ab << abWords << -3 << QStringList{"a", "b"}
                                               << QStringList{"a1", "b1"};
    QTest::newRow("limit above count") << ab << abWords << 100 << QStringList{"a", "b"}
                                       << QStringList{"a1,a2,a3", "b1"};
    QTest::newRow("seed with nothing") << QStringList{"c", "a"} << FoundWords{{"a1", "a"}} << 5
                                       << QStringList{"a", "c"} << QStringList{"a1", ""};
    QTest::newRow("roots outside the seeds ignored")
        << QStringList{"a"} << FoundWords{{"x1", "x"}, {"a1", "a"}, {"a0", "a "}} << 5
        << QStringList{"a"} << QStringList{"a1"};
    // A2 has the root "a" and is listed there, so the recorded root decides and not the spelling.
    // Within the cell A2 precedes a1, since capitals sort before small letters.
    QTest::newRow("case-sensitive roots")
        << QStringList{"a", "A"} << FoundWords{{"a1", "a"}, {"A1", "A"}, {"A2", "a"}} << 5
        << QStringList{"A", "a"} << QStringList{"A1", "A2,a1"};
    QTest::newRow("chinese") << QStringList{"手机", "电脑"}
                             << FoundWords{{"手机壳", "手机"}, {"手机 价格", "手机"}, {"电脑桌", "电脑"}} << 5
                             << QStringList{"手机", "电脑"} << QStringList{"手机 价格,手机壳", "电脑桌"};
    QTest::newRow("no run") << QStringList{} << FoundWords{} << 5 << QStringList{} << QStringList{};
    // An empty seed line is a seed like any other: its row lists the words
    // found under it, never the seed words (whose root is empty too).
    QTest::newRow("empty seed, nothing found") << QStringList{"", "a"} << FoundWords{{"a1", "a"}} << 5
                                << QStringList{"", "a"} << QStringList{"", "a1"};
    QTest::newRow("empty seed with words") << QStringList{"", "a"}
                                           << FoundWords{{"x1", ""}, {"a1", "a"}, {"x2", ""}} << 5
                                           << QStringList{"", "a"} << QStringList{"x1,x2", "a1"};
}

void SeedRowsTest::rows()
{
    QFETCH(QStringList, seeds);
    QFETCH(FoundWords, found);
    QFETCH(int, limit);
    QFETCH(QStringList, expectedSeeds);
    QFETCH(QStringList, expectedCells);

    KeywordStore store;
    fillStore(store, seeds, found);
    const QVector<SeedRow> rows = buildSeedRows(store, limit);
    QStringList gotSeeds, gotCells;
    for (const SeedRow &row : rows) {
        gotSeeds << row.seed;
        gotCells << row.words;
    }
    QCOMPARE(gotSeeds, expectedSeeds);
    QCOMPARE(gotCells, expectedCells);
}

// Random stores of short words over a tiny alphabet give many shared roots,
// empty words, commas and case pairs; the one-pass grouping must agree with
// the per-seed walk everywhere.
void SeedRowsTest::matchesPerSeedWalk()
{
    // A fixed seed gives the same stores on each run, so a failure can be repeated.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 40; ++round) {
        QStringList seeds;
        // The count is drawn once, in the initialiser, and gives 0 to 5 seeds; a store without
        // seeds is among the cases.
        for (int i = random.bounded(0, 6); i > 0; --i)
            seeds << randomWord(random);
        FoundWords found;
        for (int i = random.bounded(0, 60); i > 0; --i) {
            // About one root in five is a fresh random word, mostly outside the seeds. The test
            // for an empty list comes first because there would be nothing to pick from.
            const QString root = seeds.isEmpty() || random.bounded(5) == 0
                ? randomWord(random) : seeds.at(random.bounded(seeds.size()));
            found.append({randomWord(random) + randomWord(random), root});
        }
        KeywordStore store;
        fillStore(store, seeds, found);
        for (int limit : {-1, 0, 1, 2, 3, 7, 1000}) {
            const QVector<SeedRow> rows = buildSeedRows(store, limit);
            // Random seeds may repeat, so the number of rows is compared with the distinct keys of
            // rootCounts and not with the length of the seed list.
            QCOMPARE(rows.size(), store.rootCounts.size());
            int r = 0;
            for (auto it = store.rootCounts.cbegin(); it != store.rootCounts.cend(); ++it, ++r) {
                QCOMPARE(rows[r].seed, it.key());
                QCOMPARE(rows[r].words, perSeedWalk(store, it.key(), limit));
            }
        }
    }
}

void SeedRowsTest::readsUnderWordLock()
{
    KeywordStore store;
    fillStore(store, {"a"}, {{"a1", "a"}});
    QVector<SeedRow> rows;
    // The word a2 is not in the store yet; it comes in through the helper while the lock is held.
    // Finishing early would mean that the rows were built without waiting.
    const bool early = finishesWhileLocked(store, "a2", [&] { rows = buildSeedRows(store, 10); });
    QVERIFY2(!early, "the rows were built while another thread held wordLock");
    QCOMPARE(rows.size(), 1);
    // Seeing a2 proves that the store was read after the other thread had let go.
    QCOMPARE(rows[0].words, QString("a1,a2"));
}

QTEST_GUILESS_MAIN(SeedRowsTest)
#include "tst_seedrows.moc"

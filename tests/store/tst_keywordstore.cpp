// The compact word map and the store's due order, checked against the
// plain ordered map they replace: same keys, same order, same records.
#include "keywordstore.h"

#include <QMap>
#include <QRandomGenerator>
#include <QtTest>

namespace {

using Reference = QMap<QString, tWord>;

// Code units chosen to sit on every side of the order: controls, ASCII in
// both cases, Latin-1, CJK, both halves of surrogate pairs alone and paired,
// and the top of the BMP.
QString randomWord(QRandomGenerator &random, int maxLength)
{
    // Units are drawn one by one without regard to pairs, so words may hold lone surrogates and
    // embedded nulls. QString orders by code unit, so 0xd83d comes before 0xe000 although the
    // character it starts lies beyond the BMP.
    static const QVector<ushort> units{0x0000, 0x0001, 0x0020, 0x0041, 0x005a, 0x0061, 0x007a,
                                       0x00e9, 0x4e00, 0x624b, 0x673a, 0x9fa5, 0xd83d, 0xde00,
                                       0xdbff, 0xdc00, 0xe000, 0xfeff, 0xfffd, 0xffff};
    QString word;
    // The upper bound is exclusive, so the + 1 makes maxLength itself possible. Length 0 is as
    // likely as any other, so the empty word turns up often.
    const int length = random.bounded(maxLength + 1);
    for (int i = 0; i < length; ++i)
        word += QChar(units.at(random.bounded(units.size())));
    return word;
}

// Covers the four fields of the record. Evidence is kept apart from it and has its own tests.
bool sameRecord(const tWord &a, const tWord &b)
{
    return a.layer == b.layer && a.parent == b.parent && a.root == b.root
           && a.collected == b.collected;
}

QString describe(const QString &key, const tWord &r)
{
    // Texts are printed as hex because they may hold control characters. Hex also has no percent
    // sign, so the later arg() calls cannot mistake part of a key for a place marker.
    return QStringLiteral("%1 -> layer %2 parent %3 root %4 collected %5")
        .arg(QString::fromLatin1(key.toUtf8().toHex()))
        .arg(r.layer)
        .arg(QString::fromLatin1(r.parent.toUtf8().toHex()))
        .arg(QString::fromLatin1(r.root.toUtf8().toHex()))
        .arg(r.collected);
}

// Compares everything a reader can ask, including lookups of absent words.
void compareWithReference(const WordMap &map, const Reference &reference, const QStringList &probes)
{
    // A failed QCOMPARE leaves only this helper, not the test that called it, so a caller with
    // more steps after it still runs them.
    QCOMPARE(map.size(), reference.size());
    QCOMPARE(map.isEmpty(), reference.isEmpty());
    QCOMPARE(map.keys(), QStringList(reference.keys()));

    auto it = map.cbegin();
    // Both maps are walked in step. The end check comes first in the body, so a map that is too
    // short fails there and its end iterator is never read.
    for (auto ref = reference.cbegin(); ref != reference.cend(); ++ref, ++it) {
        QVERIFY(it != map.cend());
        QCOMPARE(it.key(), ref.key());
        QCOMPARE(it.keyView(), QStringView(ref.key()));
        QVERIFY2(sameRecord(it.value(), ref.value()),
                 qPrintable(describe(it.key(), it.value()) + QStringLiteral(" expected ")
                            + describe(ref.key(), ref.value())));
        QCOMPARE(it.layer(), ref.value().layer);
    }
    QVERIFY(it == map.cend());

    for (const QString &probe : probes) {
        QCOMPARE(map.contains(probe), reference.contains(probe));
        // No stored record has layer -7, so a fallback that is returned cannot be confused with a
        // real or a default record.
        const tWord fallback{-7, QStringLiteral("p"), QStringLiteral("r"), true};
        QVERIFY(sameRecord(map.value(probe, fallback), reference.value(probe, fallback)));
        const auto found = map.constFind(probe);
        QCOMPARE(found == map.cend(), !reference.contains(probe));
        if (found != map.cend())
            QCOMPARE(found.key(), probe);
        // The first key strictly greater than the probe, which must hold whether or not the probe
        // is itself a key.
        const auto after = map.upperBound(probe);
        const auto refAfter = reference.upperBound(probe);
        // Whether each side is at its end is compared first, and the key is read only when there
        // is one.
        QCOMPARE(after == map.cend(), refAfter == reference.cend());
        if (refAfter != reference.cend())
            QCOMPARE(after.key(), refAfter.key());
    }
}

} // namespace

class TestKeywordStore : public QObject
{
    Q_OBJECT

private slots:
    void matchesAnOrderedMap_data();
    void matchesAnOrderedMap();
    void insertNewKeepsTheFirstRecord();
    void textsOfEveryLength();
    void copiesAndClearsAreIndependent();
    void dueWordsComeInKeyOrder_data();
    void dueWordsComeInKeyOrder();
    void duplicateSeedsAndStrays();
    void evidenceMatchesAPlainTable_data();
    void evidenceMatchesAPlainTable();
    void evidenceLimits();
    void keysAndTextsByNumber();
    void sourceTalliesAndDueCounts();
};

void TestKeywordStore::matchesAnOrderedMap_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("maxLength");
    // A fixed seed per row makes a failing sequence repeatable. The u suffix in the rows is
    // needed, because QTest wants each value to have exactly the type of its column.
    QTest::addColumn<quint32>("seed");

    QTest::newRow("empty") << 0 << 4 << 1u;
    QTest::newRow("one") << 1 << 4 << 2u;
    // With lengths 0 to 3 about a quarter of the 3000 words, some 750, are empty, so existing keys
    // are hit all the time.
    QTest::newRow("short words, many duplicates") << 3000 << 3 << 3u;
    QTest::newRow("one block") << 255 << 12 << 4u;
    QTest::newRow("block splits") << 257 << 12 << 5u;
    QTest::newRow("several record chunks") << 20000 << 10 << 6u;
}

// Random words, some of them twice, with parents and roots taken from
// earlier keys, from texts that are no key, or empty; some records are
// replaced and some flagged collected afterwards.
void TestKeywordStore::matchesAnOrderedMap()
{
    QFETCH(int, count);
    QFETCH(int, maxLength);
    QFETCH(quint32, seed);

    QRandomGenerator random(seed);
    WordMap map;
    Reference reference;
    QStringList inserted;
    // Probes at the edges of the order: the empty word, which sorts before everything else, and a
    // run of the highest unit near its end.
    QStringList probes{QString(), QStringLiteral("a"), QString(QChar(0xffff)).repeated(3)};

    // Gives an empty text for 0, one of five texts that are no key for 1, and an earlier key for 2
    // and 3, so about half the parents and roots are real words. The first word has no earlier key
    // and gets an empty text.
    const auto pickText = [&]() -> QString {
        switch (random.bounded(4)) {
        case 0:
            return QString();
        case 1:
            return QStringLiteral("loose ") + QString::number(random.bounded(5));
        default:
            return inserted.isEmpty() ? QString() : inserted.at(random.bounded(inserted.size()));
        }
    };

    for (int i = 0; i < count; ++i) {
        const QString word = randomWord(random, maxLength);
        // The values in the braces are evaluated from left to right by the rules of the language,
        // so the random numbers are drawn in the same order with every compiler. Layers run from
        // -1 to 5.
        const tWord record{int(random.bounded(-1, 6)), pickText(), pickText(), random.bounded(3) == 0};
        if (random.bounded(5) == 0) {
            map.insert(word, record); // replaces, as QMap::insert does
            reference.insert(word, record);
        } else {
            // Must be read before the reference is changed, or every word would look known.
            const bool known = reference.contains(word);
            const WordMap::Id id = map.insertNew(word, record);
            // insertNew answers kNoText for a key that is already there and leaves its record
            // alone, so the reference is changed only for a new one.
            QCOMPARE(id == WordMap::kNoText, known);
            if (!known)
                reference.insert(word, record);
        }
        inserted << word;
        probes << randomWord(random, maxLength);
    }
    // For 0 or 1 words count / 10 is 0, so the loop never draws from an empty list.
    for (int i = 0; i < count / 10; ++i) {
        const QString word = inserted.at(random.bounded(inserted.size()));
        map.setCollected(map.findId(word));
        // operator[] would add a missing key, but the word comes from the inserted ones and so is
        // present.
        reference[word].collected = true;
    }
    // Random probes are mostly absent. Up to 200 inserted words are added so that lookups that
    // succeed are covered as well.
    probes += inserted.mid(0, 200);
    compareWithReference(map, reference, probes);
}

void TestKeywordStore::insertNewKeepsTheFirstRecord()
{
    WordMap map;
    const tWord first{2, QStringLiteral("手机"), QStringLiteral("手机"), false};
    const WordMap::Id id = map.insertNew(QStringLiteral("手机壳"), first);
    QVERIFY(id != WordMap::kNoText);
    QCOMPARE(map.insertNew(QStringLiteral("手机壳"), tWord{5, QStringLiteral("x"), QStringLiteral("y"), true}),
             WordMap::kNoText);
    QVERIFY(sameRecord(map.value(QStringLiteral("手机壳")), first));

    // insert() replaces the record in place; the number stays.
    const tWord second{3, QStringLiteral("a"), QString(), true};
    // The id was handed out by insertNew. Callers may keep it across a replacement, so insert()
    // has to return the same one.
    QCOMPARE(map.insert(QStringLiteral("手机壳"), second), id);
    QVERIFY(sameRecord(map.recordOf(id), second));
    QCOMPARE(map.size(), 1);
}

// Empty, one unit, exactly a text buffer, longer than one, and enough
// short texts to fill several buffers.
void TestKeywordStore::textsOfEveryLength()
{
    WordMap map;
    Reference reference;
    const QList<int> lengths{0, 1, 32767, 32768, 32769, 70000, 2};
    for (int i = 0; i < lengths.size(); ++i) {
        // The digit keeps the keys apart and adds one unit, so a length of 32767 gives a key of
        // 32768 units. The character changes with i too, so a mixed-up text would be noticed.
        const QString word = QString(lengths.at(i), QChar(0x4e00 + i)) + QString::number(i);
        // The parent is the greatest key so far, which makes the long texts parents as well as
        // keys. lastKey() must not be called on an empty map, hence the check.
        const tWord record{i, reference.isEmpty() ? QString() : reference.lastKey(), QString(), false};
        map.insert(word, record);
        reference.insert(word, record);
    }
    QRandomGenerator random(11);
    for (int i = 0; i < 12000; ++i) {
        // None of the units randomWord uses is a digit, so the number at the end makes all 12000
        // words distinct.
        const QString word = randomWord(random, 9) + QString::number(i);
        const tWord record{2, reference.firstKey(), reference.lastKey(), i % 2 == 0};
        map.insert(word, record);
        reference.insert(word, record);
    }
    compareWithReference(map, reference, reference.keys().mid(0, 50));
    for (auto it = reference.cbegin(); it != reference.cend(); ++it)
        QCOMPARE(map.value(it.key()).parent.size(), it.value().parent.size());
}

void TestKeywordStore::copiesAndClearsAreIndependent()
{
    WordMap map;
    map.insert(QStringLiteral("b"), tWord{1, QString(), QString(), false});
    map.insert(QStringLiteral("a"), tWord{2, QStringLiteral("b"), QStringLiteral("b"), false});

    // The copy is changed in both ways, by a new key and by a flag on an old one, and neither may
    // show in the map it came from.
    WordMap copy = map;
    copy.insert(QStringLiteral("c"), tWord{3, QStringLiteral("a"), QStringLiteral("b"), false});
    copy.setCollected(copy.findId(QStringLiteral("a")));
    QCOMPARE(map.keys(), QStringList({QStringLiteral("a"), QStringLiteral("b")}));
    QVERIFY(!map.value(QStringLiteral("a")).collected);
    QCOMPARE(copy.keys(), QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));
    QCOMPARE(copy.value(QStringLiteral("c")).parent, QStringLiteral("a"));

    // Clearing the first map must leave the copy whole, which its size of 3 at the end confirms.
    map.clear();
    QCOMPARE(map.size(), 0);
    QVERIFY(map.cbegin() == map.cend());
    QVERIFY(!map.contains(QStringLiteral("a")));
    // A text seen before the clear is no longer known as a parent.
    map.insert(QStringLiteral("z"), tWord{2, QStringLiteral("a"), QStringLiteral("y"), false});
    // The numbers from before the clear are gone. If the map had kept one for "a", this parent
    // could come back as some other text.
    QCOMPARE(map.value(QStringLiteral("z")).parent, QStringLiteral("a"));
    QCOMPARE(map.value(QStringLiteral("z")).root, QStringLiteral("y"));
    QCOMPARE(copy.size(), 3);
}

void TestKeywordStore::dueWordsComeInKeyOrder_data()
{
    QTest::addColumn<int>("maxLayer");
    // Seeds are on layer 1 and found words on 2 to 5, so with 0 only words added by a lookup can
    // be due, and with 9 all layers are.
    QTest::newRow("strays only") << 0;
    QTest::newRow("seeds") << 1;
    QTest::newRow("third layer") << 3;
    QTest::newRow("every layer") << 9;
}

// nextDue against a walk of the reference: the smallest key not taken up
// whose layer is at most maxLayer, while words are taken up and added.
void TestKeywordStore::dueWordsComeInKeyOrder()
{
    QFETCH(int, maxLayer);

    // Another sequence for each row, but the same one in every run.
    QRandomGenerator random(quint32(41 + maxLayer));
    QStringList seeds;
    for (int i = 0; i < 30; ++i)
        seeds << randomWord(random, 3);
    KeywordStore store;
    store.reset(seeds);
    Reference reference;
    for (const QString &seed : seeds)
        reference.insert(seed, tWord{1, QString(), QString(), false});

    // The slow but plain answer: the first key in order that is not taken up and lies within
    // maxLayer.
    const auto expectedNext = [&]() {
        for (auto it = reference.cbegin(); it != reference.cend(); ++it) {
            if (!it->collected && it->layer <= maxLayer)
                return it.key();
        }
        // This unit is not among those randomWord draws from, so the marker can never equal a real
        // word.
        return QString(QChar(0xfffe)); // none
    };

    for (int step = 0; step < 3000; ++step) {
        switch (random.bounded(3)) {
        case 0: {
            const QString word = randomWord(random, 5);
            // About one found word in four arrives already collected. It must be stored but never
            // come up as due.
            const tWord record{int(random.bounded(2, 6)), seeds.first(), seeds.first(), random.bounded(4) == 0};
            // insertFound says whether the word was new, so the comparison has to come before the
            // reference gets it.
            QCOMPARE(store.insertFound(word, record), !reference.contains(word));
            if (!reference.contains(word))
                reference.insert(word, record);
            break;
        }
        case 1: {
            const QString stray = randomWord(random, 4);
            // A lookup is not a plain read: an unknown word is added with a default record on
            // layer 0 and is due from then on. A known word keeps its record.
            store.lookup(stray);
            if (!reference.contains(stray))
                reference.insert(stray, tWord{});
            break;
        }
        default: {
            QString word;
            // Worked out afresh each time, because words added since the last step may sort before
            // the one taken up then. The store must not simply go forward from its last position.
            const QString expected = expectedNext();
            const bool any = store.nextDue(maxLayer, &word);
            QCOMPARE(any, expected != QString(QChar(0xfffe)));
            if (any) {
                QCOMPARE(word, expected);
                store.takeUp(word);
                reference[word].collected = true;
            }
        }
        }
    }
    compareWithReference(store.words, reference, {});
}

void TestKeywordStore::duplicateSeedsAndStrays()
{
    KeywordStore store;
    store.reset({QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("b"), QString()});
    QCOMPARE(store.words.keys(), QStringList({QString(), QStringLiteral("a"), QStringLiteral("b")}));
    // The seed given twice counts once, so there are three roots: the empty word, "a" and "b".
    QCOMPARE(store.rootCounts.size(), 3);
    QCOMPARE(store.sizeNow(), 3);
    QCOMPARE(store.lookup(QStringLiteral("a")).layer, 1);
    // Looking up an unknown word adds it on layer 0, which is why the size goes from 3 to 4.
    QCOMPARE(store.lookup(QStringLiteral("old")).layer, 0);
    QCOMPARE(store.sizeNow(), 4);

    // Each due word comes once, in key order across layers 0 and 1.
    QStringList order;
    QString word;
    // nextDue alone changes nothing in what is due. Without takeUp it would give the same word
    // again and the loop would not end.
    while (store.nextDue(1, &word)) {
        order << word;
        store.takeUp(word);
    }
    // "old" is on the lowest layer and still comes last: the layer decides only whether a word is
    // due, the key decides when.
    QCOMPARE(order, QStringList({QString(), QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("old")}));

    // A new run forgets everything, including what was taken up.
    store.reset({QStringLiteral("a")});
    QCOMPARE(store.words.keys(), QStringList({QStringLiteral("a")}));
    QVERIFY(!store.words.value(QStringLiteral("a")).collected);
    QVERIFY(store.nextDue(1, &word));
    QCOMPARE(word, QStringLiteral("a"));
}

void TestKeywordStore::evidenceMatchesAPlainTable_data()
{
    QTest::addColumn<int>("sources");
    QTest::addColumn<int>("maxPosition");
    QTest::addColumn<quint32>("seed");
    // Few sources and short replies stay in the packed form; more sources or
    // longer replies move words to their overflow records part way.
    QTest::newRow("packed") << 8 << 10 << 1u;
    QTest::newRow("sixteen sources") << 16 << 15 << 2u;
    QTest::newRow("every source") << 31 << 12 << 3u;
    QTest::newRow("long replies") << 27 << 40 << 4u;
    QTest::newRow("past the cap") << 27 << 400 << 5u;
}

// Every source's best position, the replies and the score against a plain
// table fed the same replies in the same order.
void TestKeywordStore::evidenceMatchesAPlainTable()
{
    QFETCH(int, sources);
    QFETCH(int, maxPosition);
    QFETCH(quint32, seed);

    QRandomGenerator random(seed);
    WordMap map;
    QVector<WordMap::Id> ids;
    for (int i = 0; i < 300; ++i)
        ids << map.insert(QStringLiteral("w%1").arg(i), tWord{2, QStringLiteral("p"), QStringLiteral("r"), false});
    // word -> source -> best position, and replies per word
    QVector<QMap<int, int>> best(ids.size());
    QVector<int> replies(ids.size(), 0);

    for (int step = 0; step < 20000; ++step) {
        // 20000 replies over 300 words give each about 67, enough for repeats of the same source.
        const int word = int(random.bounded(ids.size()));
        // Early words get many sources, late ones few, so both forms occur.
        const int source = int(random.bounded(qMax(1, sources * (ids.size() - word) / ids.size())));
        const int position = 1 + int(random.bounded(maxPosition));
        // Read before the table changes: addEvidence answers true only for the first reply of a
        // source to this word.
        const bool fresh = !best[word].contains(source);
        QCOMPARE(map.addEvidence(ids[word], source, position), fresh);
        // The map stores positions no higher than kMaxPosition, so the plain table has to cut them
        // the same way.
        const int kept = qMin(position, WordMap::kMaxPosition);
        best[word][source] = fresh ? kept : qMin(best[word][source], kept);
        // Every reply counts, also one from a source already seen or with a worse position.
        ++replies[word];
    }

    for (int w = 0; w < ids.size(); ++w) {
        const tEvidence evidence = map.evidenceOf(ids[w]);
        std::uint32_t bits = 0;
        double score = 0;
        int top = 0;
        for (auto it = best[w].cbegin(); it != best[w].cend(); ++it) {
            bits |= std::uint32_t(1) << it.key();
            // Each source adds 1 / (60 + its best position). Best positions 1 and 4 give 1/61 +
            // 1/64, about 0.0320.
            score += 1.0 / (60.0 + it.value());
            // 0 means no position yet, so the first source sets it and later ones can only lower
            // it.
            top = top == 0 ? it.value() : qMin(top, it.value());
            QCOMPARE(map.bestPositionIn(ids[w], it.key()), it.value());
        }
        // A source that never named the word must answer 0, which is no valid position since they
        // start at 1.
        for (int s = 0; s < WordMap::kEvidenceSources; ++s) {
            if (!best[w].contains(s))
                QCOMPARE(map.bestPositionIn(ids[w], s), 0);
        }
        QCOMPARE(evidence.sources, bits);
        QCOMPARE(map.sourcesOf(ids[w]), bits);
        QCOMPARE(evidence.sourceCount, best[w].size());
        QCOMPARE(evidence.bestPosition, top);
        QCOMPARE(evidence.replies, replies[w]);
        // The map may add the parts in another order than this loop, so the sums are allowed to
        // differ by rounding.
        QVERIFY2(qAbs(evidence.score - score) < 1e-12, qPrintable(QString::number(w)));
    }
    // The records themselves are untouched by the evidence.
    QCOMPARE(map.value(QStringLiteral("w7")).parent, QStringLiteral("p"));
    QCOMPARE(map.value(QStringLiteral("w7")).layer, 2);
}

void TestKeywordStore::evidenceLimits()
{
    WordMap map;
    const WordMap::Id id = map.insert(QStringLiteral("a"), tWord{});
    // A word nobody has replied about has all zeros, including the score.
    const tEvidence none = map.evidenceOf(id);
    QCOMPARE(none.sources, 0u);
    QCOMPARE(none.bestPosition, 0);
    QCOMPARE(none.replies, 0);
    QCOMPARE(none.score, 0.0);

    // Source numbers out of range note nothing at all.
    QVERIFY(!map.addEvidence(id, -1, 1));
    // Sources are numbered from 0, so kEvidenceSources itself is the first one out of range.
    QVERIFY(!map.addEvidence(id, WordMap::kEvidenceSources, 1));
    QCOMPARE(map.evidenceOf(id).replies, 0);

    // A position below 1 counts as the first; replies stop at the cap.
    QVERIFY(map.addEvidence(id, 3, 0));
    QCOMPARE(map.bestPositionIn(id, 3), 1);
    // Goes past the cap on purpose. The position 2 is worse than the 1 already kept, so the score
    // stays at 1/61 however many replies come.
    for (int i = 0; i < WordMap::kMaxReplies + 10; ++i)
        map.addEvidence(id, 3, 2);
    QCOMPARE(map.evidenceOf(id).replies, WordMap::kMaxReplies);
    QCOMPARE(map.evidenceOf(id).score, 1.0 / 61.0);
}

void TestKeywordStore::keysAndTextsByNumber()
{
    WordMap map;
    QCOMPARE(map.idCount(), WordMap::Id(0));
    const WordMap::Id seed = map.insert(QStringLiteral("seed"), tWord{1, QString(), QString(), false});
    // "elsewhere" is only a parent's text: it gets a number but is no key.
    const WordMap::Id word =
        map.insert(QStringLiteral("word"), tWord{2, QStringLiteral("elsewhere"), QStringLiteral("seed"), false});
    // "seed", "word" and "elsewhere". The root "seed" reuses the number its key already has, so
    // two inserts with four non-empty texts give three numbers.
    QCOMPARE(map.idCount(), WordMap::Id(3));
    QVERIFY(map.isKey(seed));
    QVERIFY(map.isKey(word));
    int keys = 0;
    // Ids run without gaps from 0 to idCount(), so a plain loop reaches them all; isKey() then
    // separates keys from texts that are only parents or roots.
    for (WordMap::Id id = 0; id < map.idCount(); ++id)
        keys += map.isKey(id) ? 1 : 0;
    QCOMPARE(keys, 2);

    // A view of a text stays good while more words come, until clear().
    const QStringView view = map.viewOf(word);
    // The address is kept to show that the text is not moved when storage grows, which equal
    // content alone would not prove.
    const QChar *before = view.data();
    for (int i = 0; i < 50000; ++i)
        map.insert(QStringLiteral("filler%1").arg(i), tWord{});
    QCOMPARE(map.viewOf(word).data(), before);
    QCOMPARE(view, QStringView(u"word"));
}

void TestKeywordStore::sourceTalliesAndDueCounts()
{
    KeywordStore store;
    store.reset({QStringLiteral("s")});
    WordMap::Id a = WordMap::kNoText, b = WordMap::kNoText;
    QVERIFY(store.insertFound(QStringLiteral("sa"), tWord{2, QStringLiteral("s"), QStringLiteral("s"), false}, &a));
    QVERIFY(store.insertFound(QStringLiteral("sb"), tWord{2, QStringLiteral("s"), QStringLiteral("s"), false}, &b));
    // Refused as known, yet the id must still be that of "sa" afterwards and not be reset.
    QVERIFY(!store.insertFound(QStringLiteral("sa"), tWord{}, &a));
    QCOMPARE(store.words.textOf(a), QStringLiteral("sa"));

    // The last argument chooses the tally: true counts the word as brought by the source, false as
    // also suggested.
    store.addEvidence(a, 0, 1, true);
    store.addEvidence(a, 1, 2, false);
    store.addEvidence(a, 1, 1, false); // the same source again: no new tally
    store.addEvidence(b, 1, 1, true);
    store.addEvidence(store.words.findId(QStringLiteral("s")), 2, 1, false);
    QCOMPARE(store.tallyOf(0).brought, 1);
    QCOMPARE(store.tallyOf(0).alsoSuggested, 0);
    QCOMPARE(store.tallyOf(1).brought, 1);
    // Source 1 named "sa" twice and is counted for it once. Its brought count of 1 comes from
    // "sb".
    QCOMPARE(store.tallyOf(1).alsoSuggested, 1);
    QCOMPARE(store.tallyOf(2).alsoSuggested, 1);
    // A source number out of range gives an empty tally.
    QCOMPARE(store.tallyOf(-1).brought, 0);

    // Three words due (the seed and two at layer 2); taking one up twice
    // counts once.
    QCOMPARE(store.dueUpTo(1), 1);
    QCOMPARE(store.dueUpTo(2), 3);
    // Once by id and once by text: both name the same word, so the count falls from 3 to 2 and not
    // to 1.
    store.takeUp(a);
    store.takeUp(QStringLiteral("sa"));
    QCOMPARE(store.dueUpTo(2), 2);

    store.reset({QStringLiteral("t")});
    QCOMPARE(store.tallyOf(1).brought, 0);
    // After a reset the only word is the new seed, so even a limit above all layers finds one.
    QCOMPARE(store.dueUpTo(9), 1);
}

QTEST_GUILESS_MAIN(TestKeywordStore)
#include "tst_keywordstore.moc"

/*
 * Checks how a reply's candidate words are merged into a keyword store: which are accepted, what
 * layer, parent and root each gets, and what evidence its sources leave behind. A test resets a
 * fresh store with its seeds, merges one or more replies under a word together with the run id,
 * then reads back the words, the per-seed counts and the source tallies. The id has to come from
 * the reset whose words are being extended, because a later reset makes it stale. Passing a plain
 * bool switches only the seed rule, while a rules object can also carry a source number, a quota
 * and the space handling.
 */
#include "extraction.h"
#include "merge.h"

#include <QtTest>

class TestMerge : public QObject
{
    Q_OBJECT

private slots:
    void newWordsGoOneLayerBelow();
    void duplicatesInOneReplyStoreOnce();
    void firstMergeWins();
    void seedRuleTestsTheSeedNotTheParent();
    void seedRuleOff();
    // Qt Test pairs this slot with the test by the _data suffix and runs it first to build the
    // rows, so the two must be renamed together.
    void seedRuleComparesCleanedForms_data();
    void seedRuleComparesCleanedForms();
    void emptyKeywordRootIsInEveryText();
    void lettersCaseMatters();
    void strayKeywordComesBackAtLayerZero();
    void staleRunDoesNotMerge();
    void sameRunAfterStopStillMerges();
    void sourcesRankTheSameWordsDifferently();
    void repeatedCandidateCountsOnce();
    void storedWordsGainEvidenceButKeepTheirRecord();
    void evidenceAfterTheQuotaIsReached();
};

namespace {

// Everything but the source number stays at its default, which leaves the seed rule off: a word
// such as x is accepted under the seed a. The number becomes a bit in the evidence and the key for
// tallyOf, and numbering starts at 0.
tMergeRules fromSource(int source)
{
    tMergeRules rules;
    rules.source = source;
    return rules;
}

// Evidence is looked up by word id rather than by text. The callers ask only about words already
// merged or seeded.
tEvidence evidenceOf(const KeywordStore &store, const QString &word)
{
    return store.words.evidenceOf(store.words.findId(word));
}

} // namespace

void TestMerge::newWordsGoOneLayerBelow()
{
    KeywordStore store;
    store.reset({"手机", "电脑"});
    QCOMPARE(mergeCandidates(store, "手机", {"手机壳", "手机膜"}, false, store.runId()), 2);

    QCOMPARE(store.size(), 4);
    const tWord word = store.words.value("手机壳");
    QCOMPARE(word.layer, 2);
    QCOMPARE(word.parent, QStringLiteral("手机"));
    QCOMPARE(word.root, QStringLiteral("手机"));
    QVERIFY(!word.collected);
    QCOMPARE(store.rootCounts.value("手机"), 2);
    QCOMPARE(store.rootCounts.value("电脑"), 0);
    // The merge must not return still holding the word lock. The unlock that follows gives back
    // the hold this probe took.
    QVERIFY(store.wordLock.try_lock());
    store.wordLock.unlock();
}

void TestMerge::duplicatesInOneReplyStoreOnce()
{
    KeywordStore store;
    store.reset({"k"});
    const QStringList candidates =
        extractCandidates(QStringLiteral("[\"ka\",\"ka\"]"), QStringLiteral("\"(.+?)\""));
    // Extraction passes repeats through, so dropping the second ka is the job of the merge.
    QCOMPARE(candidates.size(), 2);
    QCOMPARE(mergeCandidates(store, "k", candidates, false, store.runId()), 1);
    QCOMPARE(store.size(), 2);
    QCOMPARE(store.rootCounts.value("k"), 1);
}

void TestMerge::firstMergeWins()
{
    KeywordStore store;
    store.reset({"a", "b"});
    QCOMPARE(mergeCandidates(store, "a", {"ab", "x"}, false, store.runId()), 2);
    // Another source, another seed, a deeper layer: the record stays.
    QCOMPARE(mergeCandidates(store, "b", {"x", "a"}, false, store.runId()), 0);
    // Here ab sits at layer 2, so x would move to layer 3 under ab if a later merge could replace
    // the record.
    QCOMPARE(mergeCandidates(store, "ab", {"x"}, false, store.runId()), 0);

    const tWord x = store.words.value("x");
    QCOMPARE(x.layer, 2);
    QCOMPARE(x.parent, QStringLiteral("a"));
    QCOMPARE(x.root, QStringLiteral("a"));
    QCOMPARE(store.words.value("a").layer, 1);
    QCOMPARE(store.rootCounts.value("a"), 2);
    QCOMPARE(store.rootCounts.value("b"), 0);
}

void TestMerge::seedRuleTestsTheSeedNotTheParent()
{
    KeywordStore store;
    store.reset({"ab"});
    // A layer-2 word without the seed, as found while the rule was off.
    QCOMPARE(mergeCandidates(store, "ab", {"xy"}, false, store.runId()), 1);

    // The words are merged under xy, but its root ab is what they are tested against. So xyz fails
    // although it contains the parent, abq and qab pass, and aXb fails because the seed must
    // appear unbroken.
    QCOMPARE(mergeCandidates(store, "xy", {"xyz", "abq", "qab", "aXb"}, true, store.runId()), 2);
    QVERIFY(!store.words.contains("xyz"));
    QVERIFY(!store.words.contains("aXb"));
    const tWord deep = store.words.value("abq");
    QCOMPARE(deep.layer, 3);
    QCOMPARE(deep.parent, QStringLiteral("xy"));
    QCOMPARE(deep.root, QStringLiteral("ab"));
    // The count covers every layer below the seed: xy from layer 2, then abq and qab from layer 3.
    QCOMPARE(store.rootCounts.value("ab"), 3);
}

void TestMerge::seedRuleOff()
{
    KeywordStore store;
    store.reset({"ab"});
    QCOMPARE(mergeCandidates(store, "ab", {"xyz", "q"}, false, store.runId()), 2);
}

void TestMerge::seedRuleComparesCleanedForms_data()
{
    QTest::addColumn<QString>("seed");
    QTest::addColumn<bool>("keepLatinSpaces");
    QTest::addColumn<QStringList>("candidates"); // cleaned, as extraction gives them
    QTest::addColumn<QStringList>("kept");
    QTest::newRow("latin seed with a space")
        << "air fryer" << true
        << QStringList{"air fryer for beginners", "best air fryer", "airfryer oven", "fryer"}
        << QStringList{"air fryer for beginners", "best air fryer"};
    QTest::newRow("seed with doubled and outer spaces")
        << " air  fryer " << true << QStringList{"air fryer oven", "airfryer"}
        << QStringList{"air fryer oven"};
    // A space between Chinese characters is dropped even when Latin spaces are kept, so the seed
    // is compared as 手机壳.
    QTest::newRow("chinese seed with a space")
        << "手机 壳" << true << QStringList{"手机壳a", "手机壳b", "外4"}
        << QStringList{"手机壳a", "手机壳b"};
    QTest::newRow("every space removed: the seed loses them too")
        << "air fryer" << false << QStringList{"airfryerforbeginners", "fryer"}
        << QStringList{"airfryerforbeginners"};
    // Cleaning removes the slash, so the seed is compared as ACDC, which AC tour does not contain.
    QTest::newRow("slash in the seed") << "AC/DC" << true << QStringList{"ACDC tour", "AC tour"}
                                       << QStringList{"ACDC tour"};
    QTest::newRow("case still matters") << "Air Fryer" << true << QStringList{"air fryer oven"}
                                        << QStringList{};
}

// Words are cleaned before they reach the store; the seed they are held
// against must be cleaned the same way, or a seed with a space keeps
// nothing.
void TestMerge::seedRuleComparesCleanedForms()
{
    QFETCH(QString, seed);
    QFETCH(bool, keepLatinSpaces);
    QFETCH(QStringList, candidates);
    QFETCH(QStringList, kept);

    KeywordStore store;
    store.reset({seed});
    tMergeRules rules;
    rules.requireRoot = true;
    rules.keepLatinSpaces = keepLatinSpaces;
    const tMergeCount count = mergeCandidates(store, seed, candidates, rules, store.runId());
    QCOMPARE(count.added, kept.size());
    QStringList stored = store.words.keys();
    stored.removeOne(seed);
    // Only the expected list is sorted, so the comparison relies on keys() returning the words in
    // ascending order.
    std::sort(kept.begin(), kept.end());
    QCOMPARE(stored, kept);
    // The seed itself stays as typed, and its words count under it.
    QVERIFY(store.words.contains(seed));
    QCOMPARE(store.rootCounts.value(seed), kept.size());
}

void TestMerge::emptyKeywordRootIsInEveryText()
{
    KeywordStore store;
    store.reset({""});
    QCOMPARE(store.size(), 1);
    // An empty string is contained in every string, so the seed rule is on here and still turns
    // nothing away.
    QCOMPARE(mergeCandidates(store, "", {"a", "b"}, true, store.runId()), 2);
    // QString equality treats null and empty as the same, so this holds for either form of the
    // root.
    QCOMPARE(store.words.value("a").root, QString());
    QCOMPARE(store.words.value("a").parent, QString());
    QCOMPARE(store.words.value("a").layer, 2);
    QCOMPARE(store.rootCounts.value(""), 2);
}

void TestMerge::lettersCaseMatters()
{
    KeywordStore store;
    store.reset({"Ab"});
    // Only Abc contains Ab with the same capitals; ab and abc are refused.
    QCOMPARE(mergeCandidates(store, "Ab", {"ab", "Abc", "abc"}, true, store.runId()), 1);
    QVERIFY(store.words.contains("Abc"));
    QCOMPARE(mergeCandidates(store, "Ab", {"AB"}, false, store.runId()), 1);
    QCOMPARE(store.size(), 3);
}

void TestMerge::strayKeywordComesBackAtLayerZero()
{
    KeywordStore store;
    store.reset({"new"});
    // The parent gone is not in the store, so the merge puts it back itself. The result counts the
    // two candidates only, not the restored parent.
    QCOMPARE(mergeCandidates(store, "gone", {"gone1", "gone2"}, false, store.runId()), 2);

    const tWord stray = store.words.value("gone");
    QCOMPARE(stray.layer, 0);
    QVERIFY(stray.root.isEmpty());
    QCOMPARE(store.words.value("gone1").layer, 1);
    QCOMPARE(store.words.value("gone1").root, QStringLiteral("gone"));
    // A stray word gets no per-seed count, even though its children name it as their root; new
    // remains the only entry.
    QCOMPARE(store.rootCounts.size(), 1);
    QVERIFY(!store.rootCounts.contains("gone"));
}

void TestMerge::staleRunDoesNotMerge()
{
    KeywordStore store;
    store.reset({"old"});
    const std::uint64_t oldRun = store.runId();
    store.reset({"new"});
    QVERIFY(store.runId() != oldRun);

    // The run id is what decides: new1 contains the current seed and is still refused, and the
    // missing parent old is not restored either.
    QCOMPARE(mergeCandidates(store, "old", {"old1", "new1"}, false, oldRun), 0);
    QCOMPARE(store.size(), 1);
    QVERIFY(!store.words.contains("old"));
    QCOMPARE(store.rootCounts.value("new"), 0);
}

void TestMerge::sameRunAfterStopStillMerges()
{
    // Stopping leaves the store and its run as they are; late tasks of that
    // run still add their words.
    KeywordStore store;
    store.reset({"seed"});
    const std::uint64_t run = store.runId();
    QCOMPARE(mergeCandidates(store, "seed", {"seed1"}, false, run), 1);
    QCOMPARE(store.rootCounts.value("seed"), 1);
}

void TestMerge::sourcesRankTheSameWordsDifferently()
{
    KeywordStore store;
    store.reset({"k"});
    // Positions count from 1 in reply order, so source 0 ranks ka 1, kb 2 and kc 3.
    mergeCandidates(store, "k", {"ka", "kb", "kc"}, fromSource(0), store.runId());
    mergeCandidates(store, "k", {"kc", "kb"}, fromSource(1), store.runId());
    mergeCandidates(store, "k", {"kb"}, fromSource(5), store.runId());

    const tEvidence a = evidenceOf(store, "ka");
    const tEvidence b = evidenceOf(store, "kb");
    const tEvidence c = evidenceOf(store, "kc");
    QCOMPARE(a.sources, 0b1u);
    // Source n sets bit n: sources 0, 1 and 5 give 1 + 2 + 32 = 35.
    QCOMPARE(b.sources, 0b100011u);
    QCOMPARE(c.sources, 0b11u);
    QCOMPARE(a.bestPosition, 1);
    QCOMPARE(b.bestPosition, 1);
    QCOMPARE(c.bestPosition, 1);
    QCOMPARE(b.replies, 3);
    QCOMPARE(store.words.bestPositionIn(store.words.findId(QStringLiteral("kb")), 0), 2);
    QCOMPARE(store.words.bestPositionIn(store.words.findId(QStringLiteral("kc")), 0), 3);
    // Reciprocal rank fusion: three sources beat two, two beat one first place.
    QCOMPARE(b.score, 1.0 / 62 + 1.0 / 62 + 1.0 / 61);
    // Each source adds 1 / (60 + position). kc is third for source 0 and first for source 1, about
    // 0.0323 in all, against 0.0487 for kb and 0.0164 for ka. QCOMPARE compares doubles with a
    // tolerance, so the order of the additions does not matter.
    QCOMPARE(c.score, 1.0 / 63 + 1.0 / 61);
    QCOMPARE(a.score, 1.0 / 61);
    QVERIFY(b.score > c.score && c.score > a.score);
    // Who brought what first, and who only agreed.
    QCOMPARE(store.tallyOf(0).brought, 3);
    QCOMPARE(store.tallyOf(1).brought, 0);
    QCOMPARE(store.tallyOf(1).alsoSuggested, 2);
    QCOMPARE(store.tallyOf(5).alsoSuggested, 1);
}

void TestMerge::repeatedCandidateCountsOnce()
{
    KeywordStore store;
    store.reset({"k"});
    const QStringList candidates =
        extractCandidates(QStringLiteral("[\"kx\",\"ka\",\"kx\",\"kx\"]"), QStringLiteral("\"(.+?)\""));
    QCOMPARE(candidates.size(), 4);
    QCOMPARE(mergeCandidates(store, "k", candidates, fromSource(2), store.runId()).added, 2);
    const tEvidence x = evidenceOf(store, "kx");
    QCOMPARE(x.replies, 1);
    // The first appearance sets the position; the later copies of kx neither worsen it nor add
    // replies.
    QCOMPARE(x.bestPosition, 1);
    QCOMPARE(evidenceOf(store, "ka").bestPosition, 2);
    // Also for a word stored before: the second reply counts once more, not three times.
    mergeCandidates(store, "k", {"ka", "kx", "kx"}, fromSource(3), store.runId());
    QCOMPARE(evidenceOf(store, "kx").replies, 2);
    QCOMPARE(evidenceOf(store, "kx").sourceCount, 2);
    QCOMPARE(store.tallyOf(3).alsoSuggested, 2);
}

void TestMerge::storedWordsGainEvidenceButKeepTheirRecord()
{
    KeywordStore store;
    store.reset({"a", "b"});
    mergeCandidates(store, "a", {"ab", "x"}, fromSource(0), store.runId());
    // Another seed and a deeper layer suggest x and the seed b.
    mergeCandidates(store, "b", {"b", "x"}, fromSource(1), store.runId());
    mergeCandidates(store, "ab", {"q", "x"}, fromSource(1), store.runId());

    const tWord x = store.words.value("x");
    QCOMPARE(x.layer, 2);
    QCOMPARE(x.parent, QStringLiteral("a"));
    QCOMPARE(x.root, QStringLiteral("a"));
    const tEvidence evidence = evidenceOf(store, "x");
    QCOMPARE(evidence.replies, 3);
    // Three replies but two bits, because source 1 suggested x twice, under different parents.
    QCOMPARE(evidence.sources, 0b11u);
    QCOMPARE(store.words.bestPositionIn(store.words.findId(QStringLiteral("x")), 1), 2);
    QCOMPARE(evidence.bestPosition, 2);
    // A seed suggested by a source carries that evidence too.
    QCOMPARE(evidenceOf(store, "b").replies, 1);
    QCOMPARE(evidenceOf(store, "b").bestPosition, 1);
    // Without a source number nothing is noted.
    mergeCandidates(store, "a", {"x"}, false, store.runId());
    // The bool form carries no source, so the count stays at 3 although x was suggested again.
    QCOMPARE(evidenceOf(store, "x").replies, 3);
}

void TestMerge::evidenceAfterTheQuotaIsReached()
{
    KeywordStore store;
    store.reset({"s"});
    mergeCandidates(store, "s", {"s9"}, fromSource(0), store.runId());
    tMergeRules rules = fromSource(1);
    // The cap includes words from earlier merges but not the seed: s9 already takes one of the two
    // places, and s1 takes the other.
    rules.quotaCap = 2;
    // s1 fills the quota; s2 is not stored; s9, stored before, still counts.
    const tMergeCount count = mergeCandidates(store, "s", {"s1", "s2", "s9"}, rules, store.runId());
    QCOMPARE(count.added, 1);
    QVERIFY(!store.words.contains("s2"));
    QCOMPARE(evidenceOf(store, "s9").sourceCount, 2);
    // The position is the place in the reply, so the refused s2 still counts and s9 stays third.
    QCOMPARE(store.words.bestPositionIn(store.words.findId(QStringLiteral("s9")), 1), 3);
}

// The test class lives in a .cpp file, so its moc output has to be included below for the
// meta-object to be built.
QTEST_GUILESS_MAIN(TestMerge)
#include "tst_merge.moc"

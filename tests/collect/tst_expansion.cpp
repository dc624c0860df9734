/*
 * Runs Qt Test cases over four pieces of a query harvester: turning a seed and star patterns into
 * queries, splitting and checking the text lists, filtering suggestions by excluded words, and
 * reading, writing and checking the options. Table-driven cases get their rows from a slot with
 * the suffix _data, and the plain slot fetches one row and compares the result with it. The option
 * tests feed the reader and the writer through callbacks, backed by a map, a row's values or the
 * real settings store. The store test relies on initTestCase having pointed the configuration
 * directory at a temporary one first.
 */
#include "exclusion.h"
#include "expansion.h"
#include "harvestoptions.h"
#include "settingsstore.h"

#include <QtTest>

#include <QMap>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>

#include <memory>
#include <thread>
#include <vector>

// Lets whole option sets travel as a QVariant, which addColumn and QFETCH need for the "expected"
// column of invalidStoredValues.
Q_DECLARE_METATYPE(tHarvestOptions)

namespace {

// Pieces the random word tests draw from: Latin letters in both cases and
// a few Chinese characters, so that words overlap often.
const QStringList kPieces = {"a", "b", "c", "d", "A", "B", "C", "D", "手", "机", "车"};

// Both limits are included. Each piece is one UTF-16 unit, so the piece count is also the string's
// length, and limits of 5 and 9 give words of 5 to 9 characters.
QString randomText(QRandomGenerator &random, int minLength, int maxLength)
{
    QString text;
    // The upper bound of bounded() is exclusive, hence the + 1; without it maxLength would never
    // be drawn.
    const int length = random.bounded(minLength, maxLength + 1);
    for (int i = 0; i < length; ++i)
        text += kPieces[random.bounded(kPieces.size())];
    return text;
}

// Plain substring search over lower-cased copies; right for texts made of
// kPieces, where only ASCII letters have a case.
bool referenceExcludes(const QStringList &words, const QString &suggestion)
{
    const QString folded = suggestion.toLower();
    for (const QString &word : words) {
        // Blank words must be skipped first, because contains("") is true for every string and one
        // blank entry would exclude all suggestions.
        if (!word.trimmed().isEmpty() && folded.contains(word.trimmed().toLower()))
            return true;
    }
    return false;
}

// Gives a valid option set that stands clear of the defaults, so a field lost on the way to a
// store and back shows up in the comparison. Keep it valid when adding fields:
// validateHarvestOptionsNamesTheField expects no error for it, and the reader would replace a
// refused value by its default.
tHarvestOptions nonDefaultOptions()
{
    tHarvestOptions options;
    options.modifiersOn = true;
    // Commas, equals signs, semicolons, hashes and quotes have a meaning in INI-like files or in
    // list formats, so these entries show whether the stored text is escaped and split properly.
    options.modifierPatterns = QStringList{"* 价格", "*, 评测", "最好的*", "* = *"};
    options.excludedWords = QStringList{"二手", "Cheap", "a;b#c", "x=y", "\"quoted\""};
    options.net.timeoutSeconds = 45;
    options.net.connectTimeoutSeconds = 7;
    options.net.stallTimeoutSeconds = 0;
    // The odd remainders, 17 and 5 bytes, would be lost if a size were stored in whole KiB or MiB.
    // The results are 3145745 and 100663301.
    options.net.maxReplyBytes = 3 * 1024 * 1024 + 17;
    options.net.replyBudgetBytes = 96 * 1024 * 1024 + 5;
    options.reuseConnections = false;
    options.proxyMode = kProxyUrl;
    options.proxyUrl = "socks5h://127.0.0.1:1080";
    options.keepLatinSpaces = false;
    options.maxSuggestionLength = 40;
    options.market = "de-DE";
    options.proxyPoolOn = true;
    options.proxyList = QStringList{"direct", "http://127.0.0.1:3128 credentials-env=PX_A"};
    options.proxySticky = true;
    options.proxyRate = 0.5;
    return options;
}

} // namespace

// Qt Test calls the private slots in the order of declaration, with initTestCase before the
// others. A slot named like another plus _data runs just before it and decides how often it is
// called, once per row. Several slots share their name with the free function they test, so calls
// to that function need the leading "::"; otherwise lookup stops at the member.
class TestExpansion : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void defaultPatterns();
    void expandQueries_data();
    void expandQueries();
    void splitNonBlankLines_data();
    void splitNonBlankLines();
    void validateModifierPatterns_data();
    void validateModifierPatterns();

    void exclusion_data();
    void exclusion();
    void exclusionCountsDistinctWords();
    void exclusionCleansWords_data();
    void exclusionCleansWords();
    void exclusionMatchesReferenceOnManyWords();
    void exclusionConcurrentReads();
    void validateExcludedWords_data();
    void validateExcludedWords();

    void defaultsWhenNothingStored();
    void roundTripThroughMap();
    void roundTripThroughSettingsStore();
    void invalidStoredValues_data();
    void invalidStoredValues();
    void lengthRangeMatchesReader_data();
    void lengthRangeMatchesReader();
    void textRulesFollowTheOptions();
    void netRangesMatchReader_data();
    void netRangesMatchReader();
    void connectTimeoutAboveTransferTimeout();
    void proxyRefusal_data();
    void proxyRefusal();
    void validateProxyUrl_data();
    void validateProxyUrl();
    void proxyForCurl_data();
    void proxyForCurl();
    void validateHarvestOptionsNamesTheField();

private:
    // The settings store must not be the user's when run by hand.
    QTemporaryDir m_configHome;
};

void TestExpansion::initTestCase()
{
    // A failure here makes Qt Test skip the remaining slots, so none of them runs without the
    // temporary directory.
    QVERIFY(m_configHome.isValid());
    // On Unix, QSettings takes its user directory from this variable and remembers it, so it has
    // to be set before the first QSettings object is made.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_configHome.path()));
}

void TestExpansion::defaultPatterns()
{
    const QStringList patterns = defaultModifierPatterns();
    // Letters take indexes 0 to 25, digits 26 to 35 and the seven Chinese patterns 36 to 42, 43 in
    // all. The index checks below depend on this layout.
    QCOMPARE(patterns.size(), 26 + 10 + 7);
    QCOMPARE(patterns.first(), QStringLiteral("* a"));
    QCOMPARE(patterns.at(25), QStringLiteral("* z"));
    QCOMPARE(patterns.at(26), QStringLiteral("* 0"));
    QCOMPARE(patterns.at(35), QStringLiteral("* 9"));
    QCOMPARE(patterns.mid(36), QStringList({"*怎么", "*什么", "*哪个", "*多少钱", "*推荐",
                                            "怎么*", "为什么*"}));
    QCOMPARE(::validateModifierPatterns(patterns), QString());
    QCOMPARE(tHarvestOptions().modifierPatterns, patterns);

    const QStringList queries = ::expandQueries("手机", patterns);
    // Equal sizes mean that no default pattern was dropped and no two of them gave the same query
    // for this seed.
    QCOMPARE(queries.size(), patterns.size());
    QCOMPARE(queries.first(), QStringLiteral("手机 a"));
    QCOMPARE(queries.at(26), QStringLiteral("手机 0"));
    // Index 39 is 36 + 3, the fourth Chinese pattern, "*多少钱". It has no space after the star, so
    // the query has none either.
    QCOMPARE(queries.at(39), QStringLiteral("手机多少钱"));
    QCOMPARE(queries.last(), QStringLiteral("为什么手机"));
}

void TestExpansion::expandQueries_data()
{
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("pattern order kept")
        << "鞋" << QStringList{"*推荐", "* a", "怎么*"} << QStringList{"鞋推荐", "鞋 a", "怎么鞋"};
    // Every star in a pattern is replaced, not just the first one.
    QTest::newRow("several stars")
        << "茶" << QStringList{"* vs *", "*和*的区别"} << QStringList{"茶 vs 茶", "茶和茶的区别"};
    QTest::newRow("patterns without star ignored")
        << "茶" << QStringList{"abc", "* x", "推荐"} << QStringList{"茶 x"};
    // A seed that is empty or blank gives no queries at all, rather than the bare pattern text
    // such as "a" or "怎么".
    QTest::newRow("empty seed") << "" << QStringList{"* a", "怎么*"} << QStringList{};
    QTest::newRow("blank seed") << " \t" << QStringList{"* a"} << QStringList{};
    QTest::newRow("seed trimmed") << "  手机 " << QStringList{"* a"} << QStringList{"手机 a"};
    QTest::newRow("duplicate patterns")
        << "x" << QStringList{"* a", "*推荐", "* a"} << QStringList{"x a", "x推荐"};
    // The three patterns differ as strings but all lead to "x a" once outer spaces are gone.
    // Duplicates must therefore be judged on the finished query, not on the pattern.
    QTest::newRow("different patterns, same query")
        << "x" << QStringList{"* a", " * a", "* a "} << QStringList{"x a"};
    // A query equal to the seed is left out: "*", " * " and "*" with a tab all come to plain "x",
    // so only "x y" remains.
    QTest::newRow("seed itself dropped")
        << "x" << QStringList{"*", " * ", "*\t", "* y"} << QStringList{"x y"};
    // The star inside the seed is ordinary text. "**" with the seed "a*" gives "a*a*"; running the
    // replacement again over its own result would keep on growing it.
    QTest::newRow("seed containing a star is not expanded again")
        << "a*" << QStringList{"*b", "**"} << QStringList{"a*b", "a*a*"};
    QTest::newRow("no patterns") << "x" << QStringList{} << QStringList{};
}

void TestExpansion::expandQueries()
{
    QFETCH(QString, seed);
    QFETCH(QStringList, patterns);
    QFETCH(QStringList, expected);
    QCOMPARE(::expandQueries(seed, patterns), expected);
}

void TestExpansion::splitNonBlankLines_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty") << "" << QStringList{};
    // Lines are trimmed at both ends and dropped if nothing is left, so a line holding only tabs
    // counts as blank.
    QTest::newRow("blank lines and spaces")
        << "\n  二手 \n\n\t\nCheap  \n" << QStringList{"二手", "Cheap"};
    // The carriage return must not stay at the end of a line, or "a" would no longer equal the
    // same entry typed on another system.
    QTest::newRow("windows line ends") << "a\r\nb c\r\n" << QStringList{"a", "b c"};
    QTest::newRow("inner spaces kept") << " * a " << QStringList{"* a"};
}

void TestExpansion::splitNonBlankLines()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);
    QCOMPARE(::splitNonBlankLines(text), expected);
}

void TestExpansion::validateModifierPatterns_data()
{
    QTest::addColumn<QStringList>("patterns");
    QTest::addColumn<QString>("errorFragment"); // empty: valid

    QStringList maxCount;
    // The numbers make the patterns distinct, so the list reaches the limit whether or not
    // duplicates are counted.
    for (int i = 0; i < kMaxModifierPatterns; ++i)
        maxCount << QStringLiteral("* %1").arg(i);
    QStringList tooMany = maxCount;
    tooMany << "* x";

    QTest::newRow("empty list") << QStringList{} << "";
    QTest::newRow("at the count limit") << maxCount << "";
    // The message has to name the limit itself, as does the one for an over-long pattern below.
    QTest::newRow("over the count limit") << tooMany << "200";
    // The star counts towards the length: one star and limit - 1 letters are just accepted, one
    // more letter is refused.
    QTest::newRow("at the length limit")
        << QStringList{"*" + QString(kMaxModifierPatternLength - 1, 'x')} << "";
    QTest::newRow("over the length limit")
        << QStringList{"*" + QString(kMaxModifierPatternLength, 'x')} << "50";
    // The valid first pattern shows that checking goes on past it, and the message must quote the
    // pattern at fault.
    QTest::newRow("no star") << QStringList{"* a", "推荐"} << "推荐";
}

void TestExpansion::validateModifierPatterns()
{
    QFETCH(QStringList, patterns);
    QFETCH(QString, errorFragment);
    const QString error = ::validateModifierPatterns(patterns);
    if (errorFragment.isEmpty())
        QCOMPARE(error, QString());
    else
        QVERIFY2(error.contains(errorFragment), qPrintable(error));
}

void TestExpansion::exclusion_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("suggestion");
    QTest::addColumn<bool>("excluded");

    QTest::newRow("latin, word mixed case") << QStringList{"iPhone"} << "买IPHONE 15" << true;
    QTest::newRow("latin, suggestion mixed case") << QStringList{"CHEAP"} << "a ChEaP one" << true;
    // Case is ignored beyond ASCII here: accented and fullwidth Latin letters fold too. Greek does
    // not, as the row with the sigma pins down, so folding with toLower() alone would break that
    // row.
    QTest::newRow("latin with accents") << QStringList{"CAFÉ"} << "café au lait" << true;
    QTest::newRow("fullwidth latin") << QStringList{"ＡＢ"} << "ａｂ手机" << true;
    QTest::newRow("greek is not folded") << QStringList{"Σ"} << "σ" << false;
    QTest::newRow("chinese exact") << QStringList{"二手"} << "二手手机" << true;
    QTest::newRow("chinese order matters") << QStringList{"二手"} << "手二机" << false;
    QTest::newRow("no word matches") << QStringList{"二手", "cheap"} << "新手机" << false;
    QTest::newRow("only blank words") << QStringList{"", "  ", "\t"} << "anything" << false;
    QTest::newRow("word trimmed") << QStringList{"  二手 "} << "二手车" << true;
    QTest::newRow("inner space kept, no match") << QStringList{"a b"} << "ab" << false;
    QTest::newRow("inner space kept, match") << QStringList{"a b"} << "xa by" << true;
    QTest::newRow("empty suggestion") << QStringList{"a"} << "" << false;
    QTest::newRow("word longer than suggestion") << QStringList{"abcdef"} << "abc" << false;
    // After "abc" the next letter is "a", not "d". The search has to begin a new try at that very
    // letter; skipping it would miss the match at index 3.
    QTest::newRow("match after a false start") << QStringList{"abcd"} << "abcabcd" << true;
    // At the third "a" the word expects "b", but the last two letters are still a valid start
    // "aa". Falling back to the beginning would lose them and miss the match at index 1.
    QTest::newRow("repeated letters") << QStringList{"aab"} << "aaab" << true;
    // "abc" is a start of "abcd", and "e" ends that try. Its tail "bc" is also the start of "bce",
    // so the search must go on from there into the other word.
    QTest::newRow("falls back into another word")
        << QStringList{"abcd", "bce"} << "abce" << true;
    // "bc" is complete while the text still follows the longer "abcde". A matcher that looks for
    // word ends only on the path it is following would miss it.
    QTest::newRow("word inside a longer word's path")
        << QStringList{"abcde", "bc"} << "xabcx" << true;
    // Words overlap inside the text: "she" starts at index 1, and "he" and "hers" both start at
    // index 2.
    QTest::newRow("classic set") << QStringList{"he", "she", "his", "hers"} << "ushers" << true;
    // "abc" fails at "e", and the tail "c" starts "cde" but needs "d" next, so falling back must
    // not report a match by itself.
    QTest::newRow("near misses only") << QStringList{"abcd", "cde"} << "abce" << false;
    QTest::newRow("match at the very end") << QStringList{"机"} << "手手手机" << true;
}

void TestExpansion::exclusion()
{
    QFETCH(QStringList, words);
    QFETCH(QString, suggestion);
    QFETCH(bool, excluded);
    const ExclusionFilter filter(words);
    QCOMPARE(filter.excludes(suggestion), excluded);
}

void TestExpansion::exclusionCountsDistinctWords()
{
    QVERIFY(ExclusionFilter().isEmpty());
    QVERIFY(!ExclusionFilter().excludes("anything"));
    QVERIFY(ExclusionFilter({"", " "}).isEmpty());
    // The three spellings of "cheap" fold and trim to one word, "二手" is listed twice and the empty
    // entry is ignored, which leaves 2.
    const ExclusionFilter filter({"Cheap", "cheap ", "CHEAP", "二手", "", "二手"});
    QCOMPARE(filter.wordCount(), 2);
}

void TestExpansion::exclusionCleansWords_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("keepLatinSpaces");
    QTest::addColumn<QString>("suggestion"); // cleaned, as the merge sees it
    QTest::addColumn<bool>("excluded");
    QTest::addColumn<int>("wordCount"); // distinct words once cleaned
    // The slash is removed without putting a space in its place: "a/b" becomes "ab", which is
    // found in "xaby".
    QTest::newRow("slash in a word") << QStringList{"a/b"} << true << "xaby" << true << 1;
    QTest::newRow("backslash in a word") << QStringList{"c\\d"} << true << "cd盘" << true << 1;
    // A run of spaces shrinks to one, so both spellings become the same word and count once.
    QTest::newRow("doubled space") << QStringList{"air  fryer", "air fryer"} << true
                                   << "best air fryer" << true << 1;
    // With Latin spaces kept, "air fryer" and "airfryer" are different texts. The row with the
    // flag off shows the two merging into one word.
    QTest::newRow("latin space kept") << QStringList{"air fryer"} << true << "airfryer" << false
                                      << 1;
    QTest::newRow("tab between latin words") << QStringList{"air\tfryer"} << true
                                             << "air fryer oven" << true << 1;
    QTest::newRow("every space removed") << QStringList{"air fryer", "airfryer"} << false
                                         << "bestairfryer" << true << 1;
    // Even with Latin spaces kept, a space between Chinese characters is dropped, so "二 手" still
    // finds "二手车".
    QTest::newRow("space in chinese") << QStringList{"二 手"} << true << "二手车" << true << 1;
    QTest::newRow("tags go") << QStringList{"<b>CHEAP</b>"} << true << "cheap phone" << true
                             << 1;
    // Words with nothing left after cleaning must be dropped, not kept as empty matches, which
    // would exclude everything. The count is taken after cleaning, hence 0.
    QTest::newRow("cleans to nothing") << QStringList{"/", " \\ ", "<b></b>"} << true << "a/b"
                                       << false << 0;
}

// Exclusion words are cleaned by the rules the suggestions went through,
// so a word written with a space, "/" or a tag still finds them.
void TestExpansion::exclusionCleansWords()
{
    QFETCH(QStringList, words);
    QFETCH(bool, keepLatinSpaces);
    QFETCH(QString, suggestion);
    QFETCH(bool, excluded);
    QFETCH(int, wordCount);
    const ExclusionFilter filter(words, keepLatinSpaces);
    QCOMPARE(filter.excludes(suggestion), excluded);
    QCOMPARE(filter.wordCount(), wordCount);
}

void TestExpansion::exclusionMatchesReferenceOnManyWords()
{
    // A fixed seed gives the same words on every run, so a failing suggestion can be reproduced.
    QRandomGenerator random(20240611);
    QStringList words;
    // Words of at least five pieces keep matches from being the rule. With words of one or two
    // pieces nearly every suggestion would be excluded, and the check on both answers at the end
    // would fail.
    for (int i = 0; i < 3000; ++i)
        words << randomText(random, 5, 9);
    // Blank entries among thousands of real ones must have no effect on either side of the
    // comparison.
    words << "" << "   ";
    QStringList suggestions;
    for (int i = 0; i < 3000; ++i)
        suggestions << randomText(random, 1, 30);

    const ExclusionFilter filter(words);
    int excluded = 0;
    for (const QString &suggestion : suggestions) {
        const bool expected = referenceExcludes(words, suggestion);
        QVERIFY2(filter.excludes(suggestion) == expected, qPrintable(suggestion));
        excluded += expected ? 1 : 0;
    }
    // Both answers must have been exercised.
    QVERIFY(excluded > 100);
    // At least 101 suggestions must also pass the filter, otherwise a filter that excludes
    // everything could agree with the reference.
    QVERIFY(excluded < suggestions.size() - 100);
}

void TestExpansion::exclusionConcurrentReads()
{
    QRandomGenerator random(7);
    QStringList words;
    for (int i = 0; i < 2000; ++i)
        words << randomText(random, 5, 8);
    QStringList suggestions;
    for (int i = 0; i < 2000; ++i)
        suggestions << randomText(random, 1, 25);
    // One const filter is shared by all the threads without a lock. The test holds only as long as
    // excludes() changes no unguarded state, such as a cache or a remembered position.
    const ExclusionFilter filter(words);
    std::vector<char> expected;
    // The expected answers come from the plain search and are finished before the threads start,
    // so the threads only read them.
    for (const QString &suggestion : suggestions)
        expected.push_back(referenceExcludes(words, suggestion) ? 1 : 0);

    // Each thread counts in its own element, so no two of them write to the same integer.
    // Comparing is left to the main thread after the join.
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run. The rest is captured by reference and outlives them, thanks to the join
        // below.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                for (int i = 0; i < suggestions.size(); ++i) {
                    // at() never detaches the list, whereas operator[] on this non-const list
                    // could, which would be a write to shared data. In all, 4 threads x 5 rounds x
                    // 2000 suggestions make 40000 lookups.
                    if (filter.excludes(suggestions.at(i)) != bool(expected[size_t(i)]))
                        ++mismatches[size_t(t)];
                }
            }
        });
    }
    // Joining makes the counters safe to read and must come before the vector is destroyed, since
    // destroying a thread that is still joinable ends the program.
    for (std::thread &thread : threads)
        thread.join();
    QCOMPARE(mismatches, std::vector<int>(4, 0));
}

void TestExpansion::validateExcludedWords_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<bool>("valid");

    QStringList maxCount;
    for (int i = 0; i < kMaxExcludedWords; ++i)
        maxCount << QString::number(i);
    QStringList tooMany = maxCount;
    tooMany << "x";

    QTest::newRow("empty") << QStringList{} << true;
    QTest::newRow("at the count limit") << maxCount << true;
    QTest::newRow("over the count limit") << tooMany << false;
    QTest::newRow("at the length limit") << QStringList{QString(kMaxExcludedWordLength, 'x')} << true;
    // The valid "ok" in front shows that every word is measured, not just the first.
    QTest::newRow("over the length limit")
        << QStringList{"ok", QString(kMaxExcludedWordLength + 1, 'x')} << false;
}

void TestExpansion::validateExcludedWords()
{
    QFETCH(QStringList, words);
    QFETCH(bool, valid);
    QCOMPARE(::validateExcludedWords(words).isEmpty(), valid);
}

void TestExpansion::defaultsWhenNothingStored()
{
    // The reader gets two kinds of nothing: an empty std::function, which would throw if called,
    // and a callback that answers each key with an invalid QVariant. Both must lead to the
    // defaults.
    for (const auto &reader : {std::function<QVariant(const QString &)>(),
                               std::function<QVariant(const QString &)>(
                                   [](const QString &) { return QVariant(); })}) {
        const tHarvestOptions options = readHarvestOptions(reader);
        QCOMPARE(options.modifiersOn, false);
        QCOMPARE(options.modifierPatterns, defaultModifierPatterns());
        QCOMPARE(options.excludedWords, QStringList());
        QCOMPARE(options.net.timeoutSeconds, 30);
        QCOMPARE(options.net.connectTimeoutSeconds, 10);
        QCOMPARE(options.net.stallTimeoutSeconds, 10);
        // The sizes are 1 MiB and 64 MiB. The defaults are spelled out as numbers here, so that
        // changing one by accident fails the test.
        QCOMPARE(options.net.maxReplyBytes, qint64(1048576));
        QCOMPARE(options.net.replyBudgetBytes, qint64(67108864));
        QCOMPARE(options.reuseConnections, true);
        QCOMPARE(options.proxyMode, int(kProxyNone));
        QCOMPARE(options.proxyUrl, QString());
        QCOMPARE(options.keepLatinSpaces, true);
        QCOMPARE(options.maxSuggestionLength, 25);
        // Equality also covers the fields not listed above, such as the market and the proxy pool.
        QVERIFY(options == tHarvestOptions());
    }
}

void TestExpansion::roundTripThroughMap()
{
    QMap<QString, QVariant> store;
    const tHarvestOptions written = nonDefaultOptions();
    // The callback's return value says whether the value was stored, and the writer returns true
    // only if all the writes succeeded.
    QVERIFY(writeHarvestOptions(written, [&](const QString &key, const QVariant &value) {
        store.insert(key, value);
        return true;
    }));
    for (const QString &key : {kModifiersOnKey, kModifiersKey, kExcludeKey, kTimeoutKey,
                               kConnectTimeoutKey, kStallTimeoutKey, kMaxReplyBytesKey,
                               kReplyBudgetKey, kReuseConnectionsKey, kProxyModeKey, kProxyUrlKey,
                               kKeepLatinSpacesKey, kMaxSuggestionLengthKey, kMarketKey,
                               kProxyPoolOnKey, kProxyListKey, kProxyStickyKey, kProxyRateKey})
        QVERIFY2(store.contains(key), qPrintable(key));
    // The keys are literal strings here, not the constants, because they name values already
    // stored by users: renaming a key would make the reader fall back to the default.
    QCOMPARE(store.value("options.keepLatinSpaces").toString(), QStringLiteral("false"));
    QCOMPARE(store.value("options.maxSuggestionLength").toInt(), 40);
    // The list is stored as one text with a line per pattern. The commas and equals signs inside
    // the patterns therefore need no treatment of their own.
    QCOMPARE(store.value("options.modifiers").toString(),
             QStringLiteral("* 价格\n*, 评测\n最好的*\n* = *"));
    QCOMPARE(store.value("net.reuseConnections").toString(), QStringLiteral("false"));
    QCOMPARE(store.value("net.proxyMode").toInt(), 2);

    const tHarvestOptions read =
        readHarvestOptions([&](const QString &key) { return store.value(key); });
    QCOMPARE(read.keepLatinSpaces, false);
    QCOMPARE(read.maxSuggestionLength, 40);
    QVERIFY(read == written);
    // Changes one field at a time to show that the comparison sees it. Without this, an operator==
    // that forgot a field would let the round trip pass.
    tHarvestOptions other = written;
    other.keepLatinSpaces = true;
    QVERIFY(other != written);
    other = written;
    other.maxSuggestionLength = 41;
    QVERIFY(other != written);

    // A failed write is reported, and the rest are still attempted.
    int attempts = 0;
    QVERIFY(!writeHarvestOptions(written, [&](const QString &key, const QVariant &) {
        ++attempts;
        return key != kExcludeKey;
    }));
    // The map holds one entry per key from the first, successful write. An equal number of
    // attempts means that refusing the exclusion key did not cut the second write short.
    QCOMPARE(attempts, store.size());
}

void TestExpansion::roundTripThroughSettingsStore()
{
    const int product = 7;
    // Empties the store for this product, so that values from an earlier use cannot stand in for
    // ones the writer failed to save.
    QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellmark", "S7").clear();
    // Makes sure the settings file lies below the temporary directory before any option is
    // written.
    QVERIFY(settingsFilePath(product).startsWith(m_configHome.path()));

    tHarvestOptions written = nonDefaultOptions();
    QVERIFY(writeHarvestOptions(written, [&](const QString &key, const QVariant &value) {
        return writeSetting(product, key, value);
    }));
    auto reader = [&](const QString &key) { return readSetting(product, key); };
    QVERIFY(readHarvestOptions(reader) == written);
    QCOMPARE(readHarvestOptions(reader).keepLatinSpaces, false);
    QCOMPARE(readHarvestOptions(reader).maxSuggestionLength, 40);

    // An emptied pattern list stays empty rather than coming back as the defaults.
    written.modifierPatterns.clear();
    // Unlike the patterns, excluded words are empty by default. What this shows is that the
    // earlier list is really overwritten in the store.
    written.excludedWords.clear();
    // The proxy URL from the first write stays in the options although this mode does not use it,
    // and the final comparison requires it to be stored all the same.
    written.proxyMode = kProxyEnvironment;
    QVERIFY(writeHarvestOptions(written, [&](const QString &key, const QVariant &value) {
        return writeSetting(product, key, value);
    }));
    const tHarvestOptions read = readHarvestOptions(reader);
    QCOMPARE(read.modifierPatterns, QStringList());
    QVERIFY(read == written);
}

void TestExpansion::invalidStoredValues_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<tHarvestOptions>("expected");

    const tHarvestOptions defaults;
    QStringList tooMany;
    // The <= is intended: it yields one pattern more than the limit.
    for (int i = 0; i <= kMaxModifierPatterns; ++i)
        tooMany << QStringLiteral("* %1").arg(i);

    QTest::newRow("modifiersOn not a boolean")
        << QVariantMap{{kModifiersOnKey, "maybe"}} << defaults;
    {
        tHarvestOptions on;
        on.modifiersOn = true;
        QTest::newRow("modifiersOn as 1") << QVariantMap{{kModifiersOnKey, "1"}} << on;
    }
    // One bad line rejects the whole list: "* a" is valid, yet the result is the full default list
    // and not a list of one. The over-long exclusion word below likewise takes "ok" with it.
    QTest::newRow("pattern without star")
        << QVariantMap{{kModifiersKey, "* a\nabc"}} << defaults;
    QTest::newRow("too many patterns")
        << QVariantMap{{kModifiersKey, tooMany.join('\n')}} << defaults;
    {
        tHarvestOptions trimmed;
        trimmed.modifierPatterns = QStringList{"* a", "b*"};
        QTest::newRow("blank lines in patterns dropped")
            << QVariantMap{{kModifiersKey, "\n * a \n\nb*\n"}} << trimmed;
    }
    QTest::newRow("over-long exclusion word")
        << QVariantMap{{kExcludeKey, "ok\n" + QString(kMaxExcludedWordLength + 1, 'x')}}
        << defaults;
    QTest::newRow("reuse not a boolean")
        << QVariantMap{{kReuseConnectionsKey, "no"}} << defaults;
    {
        tHarvestOptions noReuse;
        noReuse.reuseConnections = false;
        QTest::newRow("reuse off") << QVariantMap{{kReuseConnectionsKey, "false"}} << noReuse;
    }
    QTest::newRow("timeout zero") << QVariantMap{{kTimeoutKey, "0"}} << defaults;
    // A value outside its range is replaced by the default, not moved to the nearest limit: 1023
    // gives 1048576, not 1024.
    QTest::newRow("reply cap too small") << QVariantMap{{kMaxReplyBytesKey, "1023"}} << defaults;
    // One byte below 1 MiB. The upper row is 16 GiB + 1, far beyond 32 bits, so the number has to
    // be parsed as a 64-bit one to be judged correctly.
    QTest::newRow("reply budget too small")
        << QVariantMap{{kReplyBudgetKey, "1048575"}} << defaults;
    QTest::newRow("reply budget too large")
        << QVariantMap{{kReplyBudgetKey, "17179869185"}} << defaults;
    QTest::newRow("reply budget not a number") << QVariantMap{{kReplyBudgetKey, "64M"}} << defaults;
    {
        tHarvestOptions smallest;
        smallest.net.replyBudgetBytes = 1048576;
        // Spaces around a number are accepted, while a unit such as in "64M" is not.
        QTest::newRow("reply budget at its least")
            << QVariantMap{{kReplyBudgetKey, " 1048576 "}} << smallest;
    }
    QTest::newRow("proxy mode out of range") << QVariantMap{{kProxyModeKey, "3"}} << defaults;
    QTest::newRow("proxy mode negative") << QVariantMap{{kProxyModeKey, "-1"}} << defaults;
    QTest::newRow("proxy mode not a number") << QVariantMap{{kProxyModeKey, "url"}} << defaults;
    {
        // The choice stays, for the dialog to show and for proxyRefusal to
        // keep the run from going out directly.
        tHarvestOptions unusable;
        unusable.proxyMode = kProxyUrl;
        unusable.proxyUrl = "http://user:secret@h:8080";
        QTest::newRow("proxy url with credentials")
            << QVariantMap{{kProxyModeKey, "2"}, {kProxyUrlKey, unusable.proxyUrl}} << unusable;
        // The same object serves both rows, since each row keeps its own copy of the values
        // streamed into it. Only the URL changes, and the mode stays on kProxyUrl.
        unusable.proxyUrl = "http://h";
        QTest::newRow("proxy url without port")
            << QVariantMap{{kProxyModeKey, "2"}, {kProxyUrlKey, unusable.proxyUrl}} << unusable;
    }
    {
        tHarvestOptions proxied;
        proxied.proxyMode = kProxyUrl;
        proxied.proxyUrl = "http://h:8080";
        QTest::newRow("proxy url trimmed")
            << QVariantMap{{kProxyModeKey, " 2 "}, {kProxyUrlKey, " http://h:8080 "}} << proxied;
    }
    // The prefix adds 14 characters to a tail that is already at the limit. Length is the one URL
    // problem in these rows that makes the reader discard the text; an unusable URL of normal
    // length is kept.
    QTest::newRow("over-long proxy url")
        << QVariantMap{{kProxyUrlKey, "http://h:8080/" + QString(kMaxProxyUrlLength, 'x')}}
        << defaults;
    QTest::newRow("latin spaces not a boolean")
        << QVariantMap{{kKeepLatinSpacesKey, "sometimes"}} << defaults;
    {
        tHarvestOptions legacy;
        legacy.keepLatinSpaces = false;
        QTest::newRow("latin spaces off") << QVariantMap{{kKeepLatinSpacesKey, "0"}} << legacy;
    }
    QTest::newRow("length zero") << QVariantMap{{kMaxSuggestionLengthKey, "0"}} << defaults;
    QTest::newRow("length over the bound")
        << QVariantMap{{kMaxSuggestionLengthKey, "201"}} << defaults;
    QTest::newRow("length not a number")
        << QVariantMap{{kMaxSuggestionLengthKey, "25 chars"}} << defaults;
    {
        tHarvestOptions longest;
        longest.maxSuggestionLength = 200;
        QTest::newRow("length at the bound")
            << QVariantMap{{kMaxSuggestionLengthKey, " 200 "}} << longest;
    }
}

void TestExpansion::invalidStoredValues()
{
    QFETCH(QVariantMap, stored);
    QFETCH(tHarvestOptions, expected);
    const tHarvestOptions read =
        readHarvestOptions([&](const QString &key) { return stored.value(key); });
    // Comparing field by field first makes a failure name the field and show both values. The
    // final comparison of the whole sets catches the remaining fields.
    QCOMPARE(read.modifiersOn, expected.modifiersOn);
    QCOMPARE(read.modifierPatterns, expected.modifierPatterns);
    QCOMPARE(read.excludedWords, expected.excludedWords);
    QCOMPARE(read.net.timeoutSeconds, expected.net.timeoutSeconds);
    QCOMPARE(read.net.maxReplyBytes, expected.net.maxReplyBytes);
    QCOMPARE(read.net.replyBudgetBytes, expected.net.replyBudgetBytes);
    QCOMPARE(read.reuseConnections, expected.reuseConnections);
    QCOMPARE(read.proxyMode, expected.proxyMode);
    QCOMPARE(read.proxyUrl, expected.proxyUrl);
    QCOMPARE(read.keepLatinSpaces, expected.keepLatinSpaces);
    QCOMPARE(read.maxSuggestionLength, expected.maxSuggestionLength);
    QVERIFY(read == expected);
}

void TestExpansion::lengthRangeMatchesReader_data()
{
    QTest::addColumn<int>("length");
    // Takes both ends of the range, the first value outside each end and the default, so a limit
    // shifted by one is noticed.
    for (int length : {kLowestMaxSuggestionLength - 1, kLowestMaxSuggestionLength,
                       kDefaultMaxSuggestionLength, kHighestMaxSuggestionLength,
                       kHighestMaxSuggestionLength + 1})
        QTest::addRow("%d", length) << length;
}

// What the dialog and the command line accept is what the reader keeps.
void TestExpansion::lengthRangeMatchesReader()
{
    QFETCH(int, length);
    // Answers for the length alone. The other keys look unset and keep their defaults, so only the
    // length can decide the result.
    const tHarvestOptions read = readHarvestOptions([&](const QString &key) {
        return key == kMaxSuggestionLengthKey ? QVariant(length) : QVariant();
    });
    const bool accepted = validateMaxSuggestionLength(length).isEmpty();
    QCOMPARE(accepted, length >= 1 && length <= 200);
    // A refused length comes back as the default 25, not as the nearest limit: 201 gives 25, not
    // 200.
    QCOMPARE(read.maxSuggestionLength, accepted ? length : 25);
    tHarvestOptions options;
    options.maxSuggestionLength = length;
    QCOMPARE(validateHarvestOptions(options).isEmpty(), accepted);
    if (!accepted)
        QVERIFY(validateHarvestOptions(options).startsWith(QStringLiteral("建议最长")));
    // The length is passed on unchecked, so even 0 or 201 comes out as it went in. Checking is the
    // task of validateHarvestOptions and of the reader.
    QCOMPARE(textRulesOf(options).maxLength, length);
}

void TestExpansion::textRulesFollowTheOptions()
{
    tHarvestOptions options;
    QCOMPARE(textRulesOf(options).keepLatinSpaces, true);
    QCOMPARE(textRulesOf(options).maxLength, 25);
    options.keepLatinSpaces = false;
    options.maxSuggestionLength = 60;
    QCOMPARE(textRulesOf(options).keepLatinSpaces, false);
    QCOMPARE(textRulesOf(options).maxLength, 60);
}

void TestExpansion::netRangesMatchReader_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<qint64>("value");

    // Adds four rows per key, two just outside the range and two at its ends. The value is part of
    // the row name to keep the names distinct.
    auto edges = [](const QString &key, qint64 low, qint64 high) {
        for (qint64 value : {low - 1, low, high, high + 1})
            QTest::newRow(qPrintable(QStringLiteral("%1=%2").arg(key).arg(value))) << key << value;
    };
    edges(kTimeoutKey, kMinTimeoutSeconds, kMaxTimeoutSeconds);
    edges(kConnectTimeoutKey, kMinTimeoutSeconds, kMaxTimeoutSeconds);
    // The stall time-out has a lower limit of its own but shares the upper one with the other
    // time-outs.
    edges(kStallTimeoutKey, kMinStallSeconds, kMaxTimeoutSeconds);
    edges(kMaxReplyBytesKey, kMinReplyBytes, kMaxReplyBytes);
}

// What the dialog accepts must be what the reader keeps, or a saved value
// would silently turn back into its default.
void TestExpansion::netRangesMatchReader()
{
    QFETCH(QString, key);
    QFETCH(qint64, value);

    const tNetOptions read = readNetOptions([&](const QString &asked) {
        return asked == key ? QVariant(value) : QVariant();
    });
    tNetOptions candidate; // connect time-out checked on its own, below the whole one
    // With the default of 30 seconds for the whole transfer, a connect time-out at the upper limit
    // would be refused for exceeding it, not for its range. The reader, by contrast, sees only the
    // one key and must keep that value, so it judges the range alone.
    candidate.timeoutSeconds = kMaxTimeoutSeconds;
    qint64 kept = 0;
    QString error;
    const tNetOptionErrors none;
    if (key == kTimeoutKey) {
        candidate.timeoutSeconds = int(value);
        // The connect time-out has to stay below the smallest transfer time-out tried. With its
        // default of 10, a transfer time-out at the lower limit would raise a connect error and
        // fail the last check.
        candidate.connectTimeoutSeconds = 1;
        kept = read.timeoutSeconds;
        error = validateNetOptions(candidate).timeout;
    } else if (key == kConnectTimeoutKey) {
        candidate.connectTimeoutSeconds = int(value);
        kept = read.connectTimeoutSeconds;
        error = validateNetOptions(candidate).connectTimeout;
    } else if (key == kStallTimeoutKey) {
        candidate.stallTimeoutSeconds = int(value);
        kept = read.stallTimeoutSeconds;
        error = validateNetOptions(candidate).stallTimeout;
    } else {
        candidate.maxReplyBytes = value;
        kept = read.maxReplyBytes;
        error = validateNetOptions(candidate).maxReplyBytes;
    }
    // When the value is out of range, the reader returns the default, which lies inside the range
    // and so cannot equal it. Equality therefore means exactly that the value was kept.
    QCOMPARE(error.isEmpty(), kept == value);
    // The whole result must agree as well, which shows that no other field of the candidate raised
    // an error.
    QCOMPARE(validateNetOptions(candidate).isEmpty(), kept == value);
}

void TestExpansion::connectTimeoutAboveTransferTimeout()
{
    tNetOptions net;
    net.timeoutSeconds = 20;
    net.connectTimeoutSeconds = 20;
    // Equal time-outs are allowed; only a connect time-out above the whole one, 21 against 20, is
    // an error. It is reported at the connect field alone, so the transfer field is not marked
    // too.
    QVERIFY(validateNetOptions(net).isEmpty());
    net.connectTimeoutSeconds = 21;
    const tNetOptionErrors errors = validateNetOptions(net);
    QVERIFY(!errors.connectTimeout.isEmpty());
    QVERIFY(errors.timeout.isEmpty());
    QVERIFY(errors.stallTimeout.isEmpty());
    QVERIFY(errors.maxReplyBytes.isEmpty());
}

void TestExpansion::validateProxyUrl_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("errorFragment"); // empty: valid

    QTest::newRow("http") << "http://127.0.0.1:8080" << "";
    QTest::newRow("https") << "https://proxy.example.com:443" << "";
    QTest::newRow("socks4") << "socks4://h:1080" << "";
    QTest::newRow("socks4a") << "socks4a://h:1080" << "";
    // This row and the next take the ends of the port range, 1 and 65535.
    QTest::newRow("socks5 lowest port") << "socks5://h:1" << "";
    QTest::newRow("socks5h highest port") << "socks5h://h:65535" << "";
    QTest::newRow("scheme in capitals") << "SOCKS5://h:1080" << "";
    // The brackets separate the colons of the address from the one before the port.
    QTest::newRow("ipv6 host") << "http://[::1]:3128" << "";
    // A lone slash is not taken for a path, whereas "/proxy" or a query further down is refused.
    QTest::newRow("trailing slash") << "http://h:8080/" << "";
    QTest::newRow("surrounding spaces") << "  http://h:8080 " << "";

    // Each fragment is the part of the message that tells the causes apart: 请填写 asks for an entry,
    // 开头 concerns the start of the URL, 明文 plain-text credentials, 端口 the port and 路径 the path.
    QTest::newRow("empty") << "" << "请填写";
    QTest::newRow("no scheme") << "127.0.0.1:8080" << "开头";
    QTest::newRow("ftp") << "ftp://h:21" << "开头";
    QTest::newRow("socks6") << "socks6://h:1080" << "开头";
    QTest::newRow("user and password") << "http://user:pw@h:8080" << "明文";
    QTest::newRow("user only") << "socks5://user@h:1080" << "明文";
    QTest::newRow("no port") << "http://h" << "端口";
    QTest::newRow("port zero") << "http://h:0" << "端口";
    // Port 0 or no port gets the message about the port. A port above 65535 or one that is no
    // number gets the general one about the proxy address, as does a missing host.
    QTest::newRow("port too big") << "http://h:65536" << "代理地址";
    QTest::newRow("port not a number") << "http://h:port" << "代理地址";
    QTest::newRow("no host") << "http://:8080" << "代理地址";
    QTest::newRow("path") << "http://h:8080/proxy" << "路径";
    QTest::newRow("query") << "http://h:8080?x=1" << "路径";
    QTest::newRow("space inside") << "http://h st:8080" << "代理地址";
}

void TestExpansion::validateProxyUrl()
{
    QFETCH(QString, url);
    QFETCH(QString, errorFragment);
    const QString error = ::validateProxyUrl(url);
    if (errorFragment.isEmpty())
        QCOMPARE(error, QString());
    else
        QVERIFY2(error.contains(errorFragment), qPrintable(url + " -> " + error));
}

void TestExpansion::proxyForCurl_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("fromEnvironment");

    // The URL stays in the options while another mode is chosen, and must not reach the result in
    // that case.
    QTest::newRow("none, url kept aside") << int(kProxyNone) << "http://h:8080" << "" << false;
    QTest::newRow("environment") << int(kProxyEnvironment) << "http://h:8080" << "" << true;
    QTest::newRow("url") << int(kProxyUrl) << " socks5h://h:1080 " << "socks5h://h:1080" << false;
    // A refused URL gives no proxy and also no use of the environment. This result alone looks the
    // same as "no proxy", so a caller has to ask proxyRefusal before starting a run.
    QTest::newRow("invalid url means none") << int(kProxyUrl) << "http://u:p@h:1" << "" << false;
}

void TestExpansion::proxyForCurl()
{
    QFETCH(int, mode);
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QFETCH(bool, fromEnvironment);

    tHarvestOptions options;
    options.proxyMode = mode;
    options.proxyUrl = url;
    // Starts as the opposite of the expected answer, so the function must write the flag in every
    // mode; a flag left untouched fails the comparison.
    bool useEnvironment = !fromEnvironment;
    const QString proxy = ::proxyForCurl(options, &useEnvironment);
    QCOMPARE(proxy, expected);
    // An empty string, not a null one: libcurl needs "" to skip the environment.
    QVERIFY(!proxy.isNull());
    QCOMPARE(useEnvironment, fromEnvironment);
    // The flag is optional: a null pointer must be accepted and must not change the returned
    // proxy.
    QCOMPARE(::proxyForCurl(options, nullptr), expected);
}

void TestExpansion::proxyRefusal_data()
{
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("reason"); // empty: the run may start

    // The URL is only judged when the mode uses it, so one that would be refused does not block a
    // run without a proxy.
    QTest::newRow("none, unusable url kept aside") << int(kProxyNone) << "http://u:p@h:1" << "";
    QTest::newRow("environment") << int(kProxyEnvironment) << "" << "";
    QTest::newRow("usable url") << int(kProxyUrl) << "socks5h://h:1080" << "";
    QTest::newRow("credentials") << int(kProxyUrl) << "http://u:secret@h:1" << "用户名和密码";
    QTest::newRow("user name only") << int(kProxyUrl) << "socks5://someone@h:1080" << "用户名和密码";
    QTest::newRow("no port") << int(kProxyUrl) << "http://h" << "端口";
    QTest::newRow("empty") << int(kProxyUrl) << "" << "请填写";
}

void TestExpansion::proxyRefusal()
{
    QFETCH(int, mode);
    QFETCH(QString, url);
    QFETCH(QString, reason);
    tHarvestOptions options;
    options.proxyMode = mode;
    options.proxyUrl = url;
    const QString refusal = ::proxyRefusal(options);
    if (reason.isEmpty()) {
        QCOMPARE(refusal, QString());
        return;
    }
    QVERIFY2(refusal.contains(reason), qPrintable(refusal));
    // The message may be shown or logged, so it must explain the refusal without repeating the
    // password from the URL. The row with credentials is the one that puts this to the test.
    QVERIFY(!refusal.contains(QStringLiteral("secret")));
}

void TestExpansion::validateHarvestOptionsNamesTheField()
{
    QCOMPARE(validateHarvestOptions(tHarvestOptions()), QString());
    QCOMPARE(validateHarvestOptions(nonDefaultOptions()), QString());

    tHarvestOptions options;
    options.net.stallTimeoutSeconds = 601;
    // The message starts with the label of the field at fault, here the one for the stall
    // time-out, so the user can tell which entry to correct.
    QVERIFY(validateHarvestOptions(options).startsWith(QStringLiteral("无数据超时")));
    // Starting again from the defaults removes the earlier error, which could otherwise be the one
    // reported for the next case.
    options = tHarvestOptions();
    options.proxyMode = kProxyUrl;
    QVERIFY(validateHarvestOptions(options).contains(QStringLiteral("请填写")));
    // Mode 5 is not one of the known modes. The validator reports it, although the reader would
    // never return it and falls back to the default for such a number.
    options.proxyMode = 5;
    QVERIFY(!validateHarvestOptions(options).isEmpty());
    options = tHarvestOptions();
    options.modifierPatterns = QStringList{"no star"};
    QVERIFY(!validateHarvestOptions(options).isEmpty());
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc file is included after
// it because the class with Q_OBJECT is defined in a .cpp file, and the generated code needs that
// definition first.
QTEST_GUILESS_MAIN(TestExpansion)
#include "tst_expansion.moc"

/*
 * Checks the rules that turn a search source's raw reply into cleaned candidates, and the helpers
 * around them: request URLs, referers, reply decoding, sample thinning and an event-friendly
 * delay. Much of it works by comparison: unescaping is held against a slow reference, and patterns
 * compiled once are held against the same patterns compiled from their texts. A reply goes through
 * the block pattern first, then the item pattern, then cleaning and the length limit. The pattern
 * tests draw on shared fixture replies and on a global count of compilations, which must be read
 * after the engines and expected results have been built.
 */
#include "enginetable.h"
#include "extraction.h"
#include "fetchtask.h"
#include "fixturereplies.h"
#include "recordsample.h"
#include "requesturl.h"
#include "textutil.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

#include "../net/pcrecompilecount.h"

namespace {

// The first unescaping algorithm, kept as the reference: each pass takes
// the first "\u" of the whole text, drops every "\u" from the six
// characters starting there and reads the rest as base-16 (0 when that
// fails). It is quadratic, and it turns a malformed escape into U+0000, so
// it is the reference only while every piece it reads is a "\u" and four
// hex digits; *wellFormed says whether that held. *passes counts the
// escapes read, new ones formed along the way included.
QString referenceUnescape(const QString &text, bool *wellFormed, int *passes = nullptr)
{
    static const QString escape = QStringLiteral("\\u");
    static const QRegularExpression fullEscape(QStringLiteral("\\A\\\\u[0-9A-Fa-f]{4}\\z"));
    *wellFormed = true;
    if (passes)
        *passes = 0;
    QString out = text;
    int pos;
    while ((pos = out.indexOf(escape)) >= 0) {
        if (passes)
            ++*passes;
        // Near the end fewer than six characters may be left; the piece is then just the rest of
        // the text.
        const int length = qMin(6, out.size() - pos);
        QString digits = out.mid(pos, length);
        if (!fullEscape.match(digits).hasMatch())
            *wellFormed = false;
        digits.remove(escape);
        bool ok = false;
        const int value = digits.toInt(&ok, 16);
        // The mask matters only for malformed pieces: a signed one like "-001" reads as -1 and is
        // cut to 0xFFFF. Four hex digits already fit in 16 bits.
        const auto unit = static_cast<ushort>(static_cast<unsigned>(ok ? value : 0) & 0xFFFFu);
        out.replace(pos, length, QChar(unit));
    }
    return out;
}

// A text of well-formed escapes (some naming a backslash or a "u"), loose
// backslashes, "u"s, runs of hex digits and other letters, with a fair share
// of the pieces that make a decoded character form a new escape.
QString randomEscapeText(QRandomGenerator &random)
{
    static const char *const escapes[] = {"\\u005c", "\\u005C", "\\u0075", "\\u0041",
                                          "\\u0000", "\\ud83d", "\\ude00", "\\u624b"};
    static const char *const newEscapeStarts[] = {"\\u005cu", "\\\\u0075", "\\u005c\\u0075"};
    static const char hexDigits[] = "0123456789abcdefABCDEF";
    // The backslash and the "u" each appear twice among the eight characters, so both come up a
    // quarter of the time and sometimes meet as a malformed escape.
    static const char loose[] = "\\\\uuxyzU";
    QString text;
    // Gives 0 to 11 parts, so an empty text is among the inputs.
    const int parts = random.bounded(12);
    for (int i = 0; i < parts; ++i) {
        switch (random.bounded(6)) {
        case 0:
            text += QLatin1String(escapes[random.bounded(int(std::size(escapes)))]);
            break;
        case 1:
            // Zero-padded to four digits, so any 16-bit value, a backslash or a lone surrogate
            // included, comes out as a well-formed escape.
            text += QStringLiteral("\\u%1").arg(random.bounded(0x10000), 4, 16, QLatin1Char('0'));
            break;
        case 2:
            text += QLatin1String(newEscapeStarts[random.bounded(int(std::size(newEscapeStarts)))]);
            // Falls through on purpose: the start needs hex digits after it to become a full
            // escape.
            Q_FALLTHROUGH();
        case 3:
            // One to four digits, since the upper bound is excluded. Only a run of four completes
            // a new escape by itself; shorter runs need digits from the next parts.
            for (int n = random.bounded(1, 5); n > 0; --n)
                text += QLatin1Char(hexDigits[random.bounded(int(sizeof hexDigits) - 1)]);
            break;
        // Takes the values 4 and 5, so loose characters are twice as likely as each other kind of
        // part.
        default:
            text += QLatin1Char(loose[random.bounded(int(sizeof loose) - 1)]);
        }
    }
    return text;
}

// Finds an engine by exact name. The result refers into the given list, so the list must outlive
// it and must not be a temporary. An unknown name ends the whole test program through qFatal,
// which does not return, so no value is needed after it.
const tEngine &engineNamed(const QList<tEngine> &engines, const QString &name)
{
    for (const tEngine &engine : engines) {
        if (engine.name == name)
            return engine;
    }
    qFatal("no source %s", qPrintable(name));
}

// What the fetch task did before the patterns were compiled up front.
QStringList candidatesFromTexts(const tEngine &engine, const QString &reply)
{
    // Both calls use the overloads taking pattern texts. This path is the yardstick the compiled
    // path must equal.
    return extractCandidates(applyBlockPattern(reply, engine.blockPattern), engine.itemPattern);
}

// Same path as candidatesFromTexts, but the expressions come from blockExpressionOf and
// itemExpressionOf, which must notice when an engine's pattern text no longer fits its compiled
// expression. staleCompiledPatternIsNotUsed checks that.
QStringList candidatesFromCompiled(const tEngine &engine, const QString &reply)
{
    return extractCandidates(applyBlockPattern(reply, blockExpressionOf(engine)),
                             itemExpressionOf(engine));
}

} // namespace

// QtTest runs the private slots as tests in the order declared. A slot ending in _data is not a
// test itself: it fills the rows for the slot with the same name without the suffix, so the two
// must be renamed together.
class TestTextRules : public QObject
{
    Q_OBJECT

private slots:
    void unescapeUnicode_data();
    void unescapeUnicode();
    void unescapeUnicodeMatchesReference_data();
    void unescapeUnicodeMatchesReference();
    void unescapeUnicodeRandomTextsMatchReference();
    void unescapeUnicodeLongText();
    void cleanCandidate_data();
    void cleanCandidate();
    void noControlCharacterSurvivesCleaning();
    void lineBreaksToSpaces_data();
    void lineBreaksToSpaces();
    void lengthLimit_data();
    void lengthLimit();
    void everyMatchCountsAndIsOffered();
    void cancelStopsExtraction();
    void cancelledBeforeStartFindsNothing();
    void itemPatternEdgeCases_data();
    void itemPatternEdgeCases();
    void blockPattern_data();
    void blockPattern();
    void compiledPatternsGiveTheSameCandidates_data();
    void compiledPatternsGiveTheSameCandidates();
    void compiledPatternsCompileNothingPerReply();
    void compiledPatternEdgeCasesMatchTexts_data();
    void compiledPatternEdgeCasesMatchTexts();
    void staleCompiledPatternIsNotUsed();
    void sharedPatternsMatchConcurrently();
    void emptyDataMarker_data();
    void emptyDataMarker();
    void requestUrl_data();
    void requestUrl();
    void referer_data();
    void referer();
    void replyStopsAtZeroByte();
    void sampleThinnerShowsOnePerInterval_data();
    void sampleThinnerShowsOnePerInterval();
    void sampleThinnerNeverWaits();
    void delayKeepsDeliveringEvents();
};

void TestTextRules::unescapeUnicode_data()
{
    // These rows also feed unescapeUnicodeMatchesReference, so a row added here is checked against
    // the reference too, provided its escapes are well formed.
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << "plain" << "plain";
    QTest::newRow("one") << "\\u0041" << "A";
    QTest::newRow("chinese") << "\\u624b\\u673a" << "手机";
    QTest::newRow("upper-case hex") << "\\u624B" << "手";
    // Each escape yields one UTF-16 unit; the two units side by side form the single character
    // U+1F600.
    QTest::newRow("surrogate pair") << "x\\ud83d\\ude00y" << QString::fromUtf8("x\xF0\x9F\x98\x80y");
    // Only four hex digits belong to an escape: 5916 is decoded and the final 1 stays as text.
    QTest::newRow("six characters only") << "\\u59161" << "外1";
    // Built from pieces because a plain string literal would end at the zero character.
    QTest::newRow("escaped zero") << "a\\u0000b" << QString("a") + QChar(0) + "b";
    QTest::newRow("highest unit") << "\\uffff" << QString(QChar(0xFFFF));
    // A "\u" without four hex digits after it stays as it is.
    QTest::newRow("non-hex digits") << "a\\uZZZZb" << "a\\uZZZZb";
    QTest::newRow("short at end") << "ab\\u41" << "ab\\u41";
    QTest::newRow("bare at end") << "x\\u" << "x\\u";
    QTest::newRow("escape right after a malformed one") << "\\u\\u0041" << "\\uA";
    QTest::newRow("escape among malformed digits") << "\\u12\\u0041" << "\\u12A";
    QTest::newRow("sign or hex prefix is not a digit") << "\\u+041\\u0x41" << "\\u+041\\u0x41";
    QTest::newRow("blank is not a digit") << "\\u 041" << "\\u 041";
    QTest::newRow("escaped backslash makes a new escape") << "\\u005cu0041" << "A";
    QTest::newRow("escaped u after a backslash makes a new escape") << "\\\\u00750041" << "A";
    QTest::newRow("new escape formed, malformed, stays") << "\\u005cuZZZZ" << "\\uZZZZ";
    QTest::newRow("chain of new escapes") << "\\u005cu005cu0041" << "A";
    QTest::newRow("escaped backslash before a letter stays") << "\\u005cn" << "\\n";
    QTest::newRow("other escapes stay") << "\\n\\t\\x41" << "\\n\\t\\x41";
}

void TestTextRules::unescapeUnicode()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    // The leading "::" is needed: inside the class the plain name would find this test slot
    // instead of the function under test.
    QCOMPARE(::unescapeUnicode(input), expected);
}

void TestTextRules::unescapeUnicodeMatchesReference_data()
{
    unescapeUnicode_data();
}

// Rows the reference cannot judge (malformed escapes) are skipped; the
// rest must come out exactly as the reference gives them.
void TestTextRules::unescapeUnicodeMatchesReference()
{
    QFETCH(QString, input);
    bool wellFormed = false;
    const QString reference = referenceUnescape(input, &wellFormed);
    // QSKIP leaves only the current row; the other rows still run.
    if (!wellFormed)
        QSKIP("malformed escape: the reference made it U+0000");
    QCOMPARE(::unescapeUnicode(input), reference);
}

void TestTextRules::unescapeUnicodeRandomTextsMatchReference()
{
    // The fixed seed gives the same texts on every run, so a failure can be repeated and the two
    // minimum counts below hold steadily.
    QRandomGenerator random(20240611);
    int compared = 0;
    int reread = 0; // texts where a decoded backslash or "u" formed a new escape
    for (int i = 0; i < 6000; ++i) {
        const QString input = randomEscapeText(random);
        bool wellFormed = false;
        int passes = 0;
        const QString reference = referenceUnescape(input, &wellFormed, &passes);
        // Loose backslashes and short digit runs make some texts malformed; the reference gives no
        // valid answer for those.
        if (!wellFormed)
            continue;
        ++compared;
        if (passes > input.count(QLatin1String("\\u")))
            ++reread;
        const QString got = ::unescapeUnicode(input);
        // Compared by hand so that the failure message can show the input, which a plain QCOMPARE
        // would leave out.
        if (got != reference)
            QFAIL(qPrintable(QStringLiteral("input \"%1\": got \"%2\", reference \"%3\"")
                                 .arg(input, got, reference)));
    }
    qInfo("%d random texts compared, %d with re-read escapes", compared, reread);
    // Without these two minimums the test could pass while skipping nearly every text or never
    // meeting a re-read escape. A change to randomEscapeText or to the seed may shift both counts.
    QVERIFY(compared >= 2000);
    QVERIFY(reread >= 50);
}

// 80,000 escapes, 480 KB: the old pass-per-escape way took many seconds.
void TestTextRules::unescapeUnicodeLongText()
{
    const int count = 80000;
    QString text;
    text.reserve(count * 6);
    for (int i = 0; i < count; ++i)
        text += QLatin1String("\\u0041");
    QCOMPARE(text.size(), 480000);
    QElapsedTimer clock;
    clock.start();
    const QString result = ::unescapeUnicode(text);
    // The time is only reported. No limit is asserted, so a slow machine does not fail the test.
    qInfo("unescaped %d characters in %lld ms", int(text.size()), clock.elapsed());
    QCOMPARE(result, QString(count, QLatin1Char('A')));
}

void TestTextRules::cleanCandidate_data()
{
    // Each row gives one input and two results: "expected" with Latin spaces kept, "legacy" with
    // them removed. They differ only where a space is allowed to survive.
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected"); // spaces between Latin letters and digits kept
    QTest::addColumn<QString>("legacy");   // every space removed
    QTest::newRow("bold and space") << "<b>手机</b> 壳" << "手机壳" << "手机壳";
    QTest::newRow("closing tag never left as opening") << "a</b>b" << "ab" << "ab";
    QTest::newRow("em, slash, backslash, space") << "<em>x</em>/y\\z w" << "xyz w" << "xyzw";
    QTest::newRow("escaped text") << "\\u624b\\u673a a" << "手机a" << "手机a";
    // Shows the order of steps: escapes are decoded before tags are removed, otherwise "<em>"
    // written as escapes would come out as visible text.
    QTest::newRow("escaped em goes") << "\\u003cem\\u003eA\\u003c/em\\u003e" << "A" << "A";
    QTest::newRow("escaped bold goes") << "\\u003cb\\u003eA" << "A" << "A";
    QTest::newRow("escaped closing bold never left as opening")
        << "apple\\u003cb\\u003e watch\\u003c/b\\u003e" << "apple watch" << "applewatch";
    // The decoded backslash and slash are removed like typed ones, again because decoding comes
    // first.
    QTest::newRow("escaped slash and backslash go") << "a\\u002fb\\u005cc" << "abc" << "abc";
    QTest::newRow("malformed escape loses its backslash only")
        << "a\\uZZZZb" << "auZZZZb" << "auZZZZb";
    // Both zeros turn into spaces; the one between letters stays and the one at the end is
    // trimmed, giving "a b".
    QTest::newRow("escaped zero is a space") << "a\\u0000b\\u0000" << "a b" << "ab";
    // The no-break space and the ideographic space are not treated as plain spaces, so they
    // survive in both modes.
    QTest::newRow("other blanks stay") << "a\u00a0b\u3000c" << "a\u00a0b\u3000c"
                                       << "a\u00a0b\u3000c";
    QTest::newRow("entities and percent stay") << "a&amp;b%20" << "a&amp;b%20" << "a&amp;b%20";
    QTest::newRow("case kept") << "AbC" << "AbC" << "AbC";

    // Spaces: one is kept where both neighbours are Latin letters or digits.
    QTest::newRow("latin words") << "air fryer for beginners" << "air fryer for beginners"
                                 << "airfryerforbeginners";
    QTest::newRow("runs collapse") << "air   fryer" << "air fryer" << "airfryer";
    QTest::newRow("leading and trailing go") << "  air fryer  " << "air fryer" << "airfryer";
    QTest::newRow("only spaces") << "   " << "" << "";
    QTest::newRow("digits") << "iphone 15 pro 2024" << "iphone 15 pro 2024"
                            << "iphone15pro2024";
    QTest::newRow("accented latin") << "crème brûlée" << "crème brûlée" << "crèmebrûlée";
    // The character just before the space is the combining mark U+0301, not a letter. The space
    // must still be kept, so the mark has to count as part of the "e" it sits on.
    QTest::newRow("combining accent before the space")
        << "cafe\u0301 noir" << "cafe\u0301 noir" << "cafe\u0301noir";
    QTest::newRow("chinese between spaces") << "手机 壳 推荐" << "手机壳推荐" << "手机壳推荐";
    // Judged space by space: the one between "mate" and "60" has Latin letters and digits on both
    // sides and stays, the two beside Chinese characters go.
    QTest::newRow("chinese next to latin") << "华为 mate 60 手机" << "华为mate 60手机"
                                           << "华为mate60手机";
    QTest::newRow("chinese digits") << "2024 年 新款" << "2024年新款" << "2024年新款";
    // The neighbour on the left is "+", so the space goes even though a Latin word follows.
    QTest::newRow("punctuation is not a letter") << "c++ tutorial" << "c++tutorial"
                                                 << "c++tutorial";
    QTest::newRow("tags between words") << "<b>air</b> fryer" << "air fryer" << "airfryer";
    // The neighbours of the spaces are surrogate halves, which must not pass for Latin letters.
    QTest::newRow("latin beside a surrogate pair")
        << "a \U0001F600 b" << "a\U0001F600b" << "a\U0001F600b";

    // Control characters and line separators become spaces first.
    QTest::newRow("line feed between words") << "air\nfryer" << "air fryer" << "airfryer";
    // Two control characters become two spaces, which then collapse into one.
    QTest::newRow("carriage return and line feed") << "air\r\nfryer" << "air fryer"
                                                   << "airfryer";
    QTest::newRow("tab") << "a\tb" << "a b" << "ab";
    // The blank in the literal also ends the hex escape; without it "b" would be read as a further
    // hex digit.
    QTest::newRow("unit separator") << "a\x1f b" << "a b" << "ab";
    QTest::newRow("next line") << "a\u0085b" << "a b" << "ab";
    QTest::newRow("line separator") << "a\u2028b" << "a b" << "ab";
    QTest::newRow("paragraph separator") << "a\u2029b" << "a b" << "ab";
    QTest::newRow("line feed in chinese") << "手机\n壳" << "手机壳" << "手机壳";
    QTest::newRow("escaped line feed") << "air\\u000afryer\\u000d" << "air fryer"
                                       << "airfryer";
    QTest::newRow("escaped line separator") << "\\u2028手机\\u2028" << "手机" << "手机";
}

void TestTextRules::cleanCandidate()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QFETCH(QString, legacy);
    QCOMPARE(::cleanCandidate(input), expected);
    // The call above leaves the second argument out, so the pair of checks fixes its default as
    // true.
    QCOMPARE(::cleanCandidate(input, true), expected);
    QCOMPARE(::cleanCandidate(input, false), legacy);
}

// Whatever a reply carries, no word keeps a character that breaks a line
// or a record: every C0 control, U+0085, U+2028 and U+2029, raw or escaped.
void TestTextRules::noControlCharacterSurvivesCleaning()
{
    QList<ushort> breaking;
    // Covers the 32 units from U+0000 to U+001F; with the three added below, 35 units go through
    // two forms and two modes.
    for (ushort unit = 0; unit < 0x20; ++unit)
        breaking.append(unit);
    breaking << 0x85 << 0x2028 << 0x2029;
    for (const bool keep : {true, false}) {
        for (const ushort unit : breaking) {
            const QString raw = QStringLiteral("ab") + QChar(unit) + QStringLiteral("cd");
            const QString escaped = QStringLiteral("ab\\u%1cd").arg(unit, 4, 16, QLatin1Char('0'));
            for (const QString &input : {raw, escaped}) {
                const QString cleaned = ::cleanCandidate(input, keep);
                // The exact result is checked, not just the absence of the unit: the break must
                // act as a space, kept between "b" and "c" or removed with the others.
                QCOMPARE(cleaned, keep ? QStringLiteral("ab cd") : QStringLiteral("abcd"));
            }
        }
    }
}

void TestTextRules::lineBreaksToSpaces_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing to change") << "air  fryer 手机 壳" << "air  fryer 手机 壳";
    // The replacement is one for one, with no trimming or collapsing: "\r\n" becomes two spaces
    // and the outer spaces stay, unlike in cleanCandidate.
    QTest::newRow("spaces stay, breaks become spaces")
        << " a\tb\r\nc\u2028d\u2029e\u0085 " << " a b  c d e  ";
    QTest::newRow("zero and unit separator") << QString("a") + QChar(0) + "b\x1f" << "a b ";
    QTest::newRow("other blanks and delete stay") << "a\u00a0b\u3000c\x7f" << "a\u00a0b\u3000c\x7f";
    // Here an escape is ordinary text. Only cleanCandidate decodes it, so the six characters pass
    // unchanged.
    QTest::newRow("escapes are not read") << "a\\u2028b" << "a\\u2028b";
}

// What a seed goes through: only the characters that break lines change.
void TestTextRules::lineBreaksToSpaces()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(::lineBreaksToSpaces(input), expected);
}

void TestTextRules::lengthLimit_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("keepLatinSpaces");
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<int>("tooLong");
    const QString s25(25, QLatin1Char('k'));
    const QString s26(26, QLatin1Char('d'));
    // 25 letters and a space in the middle: 26 cleaned when the space stays.
    const QString spaced = QString(25, QLatin1Char('s')).insert(3, QLatin1Char(' '));
    const QString joined(25, QLatin1Char('s'));
    // Ties the constant to 25: a different default makes this row fail.
    QTest::newRow("default: 25 kept, 26 dropped")
        << kDefaultMaxSuggestionLength << true << QStringList{s25, s26} << QStringList{s25} << 1;
    // The raw items have 32 and 26 characters, both over the limit, but clean down to 25 and 20.
    // Measuring before cleaning would drop them wrongly.
    QTest::newRow("the cleaned text is measured")
        << 25 << true << QStringList{"<b>" + s25 + "</b>", s26.left(20) + "//////"}
        << QStringList{s25, s26.left(20)} << 0;
    QTest::newRow("a kept space counts") << 25 << true << QStringList{spaced} << QStringList{}
                                         << 1;
    QTest::newRow("a removed space does not count")
        << 25 << false << QStringList{spaced} << QStringList{joined} << 0;
    QTest::newRow("higher limit keeps longer words")
        << 30 << true << QStringList{s26, spaced} << QStringList{s26, spaced} << 0;
    // Holds only while the constant is 1: the one-character items stay and the two-character ones
    // are dropped.
    QTest::newRow("lowest limit") << kLowestMaxSuggestionLength << true
                                  << QStringList{"a", "ab", "手", "手机"}
                                  << QStringList{"a", "手"} << 2;
    // Length is counted in UTF-16 units: the emoji alone is 2 and fits, with the "a" it is 3 and
    // does not.
    QTest::newRow("a surrogate pair is two units")
        << 2 << true << QStringList{"\U0001F600", "a\U0001F600"}
        << QStringList{"\U0001F600"} << 1;
    QTest::newRow("all too long") << 5 << true << QStringList{"abcdef", "手机手机手机"}
                                  << QStringList{} << 2;
}

// Too-long candidates are dropped, counted apart and never offered; the
// rest come through in order.
void TestTextRules::lengthLimit()
{
    QFETCH(int, limit);
    QFETCH(bool, keepLatinSpaces);
    QFETCH(QStringList, items);
    QFETCH(QStringList, kept);
    QFETCH(int, tooLong);

    QString reply;
    // Each item is put in quotes with a comma after it, so the pattern captures exactly one item
    // per match. Items must not contain a quote themselves.
    for (const QString &item : items)
        reply += QLatin1Char('"') + item + QStringLiteral("\",");
    tTextRules rules;
    rules.maxLength = limit;
    rules.keepLatinSpaces = keepLatinSpaces;
    QStringList offered;
    // Starts at -1 so that rows expecting 0 also prove the count was written.
    int counted = -1;
    const QStringList candidates = extractCandidates(
        reply, QRegularExpression(QStringLiteral("\"(.+?)\"")),
        [&](const QString &c) { offered.append(c); }, nullptr, rules, &counted);
    QCOMPARE(candidates, kept);
    QCOMPARE(offered, kept);
    // Only over-long candidates belong in this count, so kept and dropped items together account
    // for all the items of a row.
    QCOMPARE(counted, tooLong);
    // The count is optional; the candidates are the same without it.
    QCOMPARE(extractCandidates(reply, QStringLiteral("\"(.+?)\""), {}, nullptr, rules), kept);
}

void TestTextRules::everyMatchCountsAndIsOffered()
{
    QStringList offered;
    const QStringList candidates = extractCandidates(
        QStringLiteral("[\"x\",\"y\",\"x\"]"), QStringLiteral("\"(.+?)\""),
        [&](const QString &c) { offered.append(c); });
    // The second "x" is kept: extraction does not remove duplicates, so anyone needing distinct
    // words must do that afterwards.
    QCOMPARE(candidates, QStringList({"x", "y", "x"}));
    QCOMPARE(offered, candidates);
}

void TestTextRules::cancelStopsExtraction()
{
    std::atomic<bool> cancel{false};
    QStringList offered;
    const QStringList candidates = extractCandidates(
        QStringLiteral("\"a\",\"b\",\"c\",\"d\",\"e\""), QStringLiteral("\"(.+?)\""),
        [&](const QString &c) {
            offered.append(c);
            // The flag is raised from inside the callback, during the second offer. The extraction
            // must therefore look at it again between matches, before "c" is read.
            if (offered.size() == 2)
                cancel = true;
        },
        &cancel);
    // What was found before the cancel is kept; nothing after it is read.
    QCOMPARE(candidates, QStringList({"a", "b"}));
    QCOMPARE(offered, candidates);
}

void TestTextRules::cancelledBeforeStartFindsNothing()
{
    std::atomic<bool> cancel{true};
    int offered = 0;
    const QStringList candidates = extractCandidates(
        QStringLiteral("\"a\",\"b\""), QStringLiteral("\"(.+?)\""),
        [&](const QString &) { ++offered; }, &cancel);
    QVERIFY(candidates.isEmpty());
    QCOMPARE(offered, 0);

    // The same text and flag, now lowered, give both candidates, which shows that the empty result
    // above came from the flag and not from the pattern.
    cancel = false;
    QCOMPARE(extractCandidates(QStringLiteral("\"a\",\"b\""), QStringLiteral("\"(.+?)\""), {},
                               &cancel),
             QStringList({"a", "b"}));
}

void TestTextRules::itemPatternEdgeCases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("invalid pattern") << "\"a\"" << "\"(.+?\"" << QStringList();
    // "x(y)?" matches twice without its group. Each match still counts and yields an empty
    // candidate, so two matches give two empty strings.
    QTest::newRow("group 1 not taking part") << "xx" << "x(y)?" << QStringList({"", ""});
    // The dot does not match a line feed, so the lazy capture cannot reach the closing quote.
    QTest::newRow("dot stops at line break") << "\"a\nb\"" << "\"(.+?)\"" << QStringList();
    QTest::newRow("case-sensitive") << "{\"K\":\"x\"},{\"k\":\"y\"}" << "\\{\"k\":\"(.+?)\"\\}"
                                    << QStringList({"y"});
}

void TestTextRules::itemPatternEdgeCases()
{
    QFETCH(QString, text);
    QFETCH(QString, pattern);
    QFETCH(QStringList, expected);
    QCOMPARE(extractCandidates(text, pattern), expected);
}

void TestTextRules::blockPattern_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QString>("expected");
    const QString data = QStringLiteral(",\"data\":\\[(.+?)\\]\\}");
    // All three blocks match, and the capture of the third, not the first, is the result.
    QTest::newRow("third of three matches")
        << "{\"a\",\"data\":[1]}{\"b\",\"data\":[2]}{\"c\",\"data\":[3]}" << data << "3";
    QTest::newRow("no match keeps the reply") << "{\"data\":[1]}" << data << "{\"data\":[1]}";
    QTest::newRow("empty pattern keeps the reply") << "whole" << "" << "whole";
    QTest::newRow("invalid pattern keeps the reply") << "whole" << "(" << "whole";
    // Differs from the no-match row: the pattern does match, so the missing group gives an empty
    // text rather than the whole reply.
    QTest::newRow("group 1 not taking part") << "ab" << "a(x)?" << "";
    // The lazy capture runs up to the first "],[" followed by a quote, so it takes the word list
    // and leaves out the "0;0" list behind it.
    QTest::newRow("sogou")
        << "window.sogou.sug([\"k\",[\"ka\",\"kb\"],[\"0;0\",\"0;0\"],{\"q\":\"k\"}],-1);"
        << "window\\.sogou\\.sug\\(\\[\".+?\",\\[(.+?)\\],\\[\"" << "\"ka\",\"kb\"";
}

void TestTextRules::blockPattern()
{
    QFETCH(QString, reply);
    QFETCH(QString, pattern);
    QFETCH(QString, expected);
    QCOMPARE(applyBlockPattern(reply, pattern), expected);
}

void TestTextRules::compiledPatternsGiveTheSameCandidates_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("reply");
    // One row per fixture reply, named by mode and source, so a failure tells at once which
    // source's patterns disagree.
    for (const FixtureReply &reply : fixtureReplies()) {
        QTest::addRow("%s %s", reply.mode, reply.source)
            << QString::fromUtf8(reply.source) << QString::fromLatin1(reply.mode)
            << QString::fromUtf8(reply.text);
    }
}

// Every source's fixture reply, through the source's own patterns: compiled
// once or compiled from the texts, the block and the candidates are the same.
void TestTextRules::compiledPatternsGiveTheSameCandidates()
{
    QFETCH(QString, source);
    QFETCH(QString, mode);
    QFETCH(QString, reply);
    // Static, so the engines are built once for all rows and the reference taken below stays
    // valid.
    static const QList<tEngine> engines = makeEngines({});
    const tEngine &engine = engineNamed(engines, source);

    QCOMPARE(applyBlockPattern(reply, engine.blockRe), applyBlockPattern(reply, engine.blockPattern));
    const QStringList fromTexts = candidatesFromTexts(engine, reply);
    QCOMPARE(candidatesFromCompiled(engine, reply), fromTexts);
    // Uses the stored expressions directly, while the check above goes through the functions that
    // choose them; both routes must agree with the texts.
    QCOMPARE(extractCandidates(applyBlockPattern(reply, engine.blockRe), engine.itemRe), fromTexts);
    // The fixture's words for "手机 壳/b", cleaned; nothing in "empty" mode
    // except where a source's empty reply still holds quoted text.
    if (mode == QLatin1String("normal"))
        QCOMPARE(fromTexts, QStringList({"手机壳ba", "手机壳bb", "手机壳bc", "外6"}));
}

void TestTextRules::compiledPatternsCompileNothingPerReply()
{
    const QList<tEngine> engines = makeEngines({});
    // Read after makeEngines, so building the table is not counted. An expression left to compile
    // at its first match would show up as a higher count below.
    const int before = pcrecount::compiles;
    int found = 0;
    for (const FixtureReply &reply : fixtureReplies()) {
        const tEngine &engine = engineNamed(engines, QString::fromUtf8(reply.source));
        const int count = candidatesFromCompiled(engine, QString::fromUtf8(reply.text)).size();
        if (qstrcmp(reply.mode, "normal") == 0)
            found += count;
    }
    // 27 normal replies with four candidates each, 108 in all. This proves the patterns really ran
    // before the count is compared; a new source with a fixture changes the 27.
    QCOMPARE(found, 27 * 4);
    QCOMPARE(pcrecount::compiles, before);

    // The count does see compilations: the text path compiles per call.
    candidatesFromTexts(engines[0], QString::fromUtf8(fixtureReplies()[0].text));
    // The increase is exact, so it depends on the first engine's patterns: reordering the engine
    // table may change it.
    QCOMPARE(pcrecount::compiles, before + 1);
}

void TestTextRules::compiledPatternEdgeCasesMatchTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("blockPattern");
    QTest::addColumn<QString>("itemPattern");
    QTest::addColumn<QString>("block");
    QTest::addColumn<QStringList>("candidates");
    QTest::newRow("invalid block keeps the reply whole")
        << "\"a\",\"b\"" << "(" << "\"(.+?)\"" << "\"a\",\"b\"" << QStringList({"a", "b"});
    QTest::newRow("invalid item finds nothing")
        << "\"a\"" << "" << "\"(.+?\"" << "\"a\"" << QStringList();
    QTest::newRow("both invalid") << "x" << "[" << ")" << "x" << QStringList();
    // An empty pattern matches before "a", before "b" and at the end, hence three empty candidates
    // for two characters.
    QTest::newRow("empty item pattern: an empty candidate per position")
        << "ab" << "" << "" << "ab" << QStringList({"", "", ""});
    QTest::newRow("block without a match keeps the reply")
        << "\"a\"" << "data:(.+)" << "\"(.+?)\"" << "\"a\"" << QStringList({"a"});
    // The block step matches "a" with no group and hands on an empty text, so the quoted "c" is
    // never seen by the item pattern.
    QTest::newRow("block group not taking part empties the text")
        << "ab\"c\"" << "a(x)?" << "\"(.+?)\"" << "" << QStringList();
}

// Invalid and empty patterns behave exactly as their texts did.
void TestTextRules::compiledPatternEdgeCasesMatchTexts()
{
    QFETCH(QString, text);
    QFETCH(QString, blockPattern);
    QFETCH(QString, itemPattern);
    QFETCH(QString, block);
    QFETCH(QStringList, candidates);

    const QRegularExpression blockRe(blockPattern);
    const QRegularExpression itemRe(itemPattern);
    // optimize() compiles the expression at once, so the calls below get ready-made ones, invalid
    // patterns included, like the stored ones in an engine.
    blockRe.optimize();
    itemRe.optimize();
    QCOMPARE(applyBlockPattern(text, blockPattern), block);
    QCOMPARE(applyBlockPattern(text, blockRe), block);
    // The item step starts from the row's expected block, not from the result above, so each step
    // is checked on its own.
    QCOMPARE(extractCandidates(block, itemPattern), candidates);
    QCOMPARE(extractCandidates(block, itemRe), candidates);
}

// An engine built by hand, or a copy given another pattern text, is read by
// its texts and never by an expression compiled for other ones.
void TestTextRules::staleCompiledPatternIsNotUsed()
{
    const QString reply = QStringLiteral("[\"a\",{\"k\":\"b\"}],\"data\":[\"c\"]}");
    // Taken by position, so the test relies on the order of the engine table. It is a copy, and
    // changing its patterns leaves the table alone.
    tEngine greedy = makeEngines({})[5]; // 雅虎: {"k":"(.+?)"}
    QCOMPARE(candidatesFromCompiled(greedy, reply), QStringList({"b"}));
    // Only the text changes; the copied expression still belongs to the old pattern. Using it
    // would give "b" again instead of all five quoted strings.
    greedy.itemPattern = QStringLiteral("\"(.+?)\"");
    QCOMPARE(candidatesFromCompiled(greedy, reply), QStringList({"a", "k", "b", "data", "c"}));
    // Now the block is narrowed to the quoted "c" first, so the new item pattern finds just that
    // one.
    greedy.blockPattern = QStringLiteral(",\"data\":\\[(.+?)\\]\\}");
    QCOMPARE(candidatesFromCompiled(greedy, reply), QStringList({"c"}));

    // Only the item text is set, with no expression compiled for it, so the candidates must come
    // from the text.
    tEngine byHand;
    byHand.itemPattern = QStringLiteral("\\{\"k\":\"(.+?)\"\\}");
    QCOMPARE(candidatesFromCompiled(byHand, reply), QStringList({"b"}));
    QCOMPARE(candidatesFromCompiled(byHand, reply), candidatesFromTexts(byHand, reply));
}

// The pool threads share one table of compiled expressions. Several threads
// match the same const expressions at once; every result must equal the
// single-threaded one, and no thread may compile anything. Run under
// ThreadSanitizer as well (label "concurrent").
void TestTextRules::sharedPatternsMatchConcurrently()
{
    const QList<tEngine> engines = makeEngines({});
    struct Job
    {
        // Points into the engines list above, which must stay unchanged until the threads have
        // been joined.
        const tEngine *engine;
        QString reply;
        QStringList expected;
    };
    std::vector<Job> jobs;
    for (const FixtureReply &reply : fixtureReplies()) {
        const tEngine &engine = engineNamed(engines, QString::fromUtf8(reply.source));
        const QString text = QString::fromUtf8(reply.text);
        // The expected lists come from the text path, which compiles. They have to be ready before
        // the count is read below.
        jobs.push_back({&engine, text, candidatesFromTexts(engine, text)});
    }

    const int before = pcrecount::compiles;
    std::atomic<int> compared{0};
    std::atomic<int> wrong{0};
    // Start gate: the threads spin until all four exist, so that their matching overlaps instead
    // of running one after another.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads are starting. The rest
        // is captured by reference and outlives the threads, which are joined in this function.
        threads.emplace_back([&, t] {
            while (!go)
                std::this_thread::yield();
            for (int round = 0; round < 20; ++round) {
                // Each thread walks the replies from a different start.
                for (std::size_t i = 0; i < jobs.size(); ++i) {
                    // Threads 0 to 3 start at jobs 0, 13, 26 and 39, wrapped to the number of
                    // jobs, so that different expressions are in use at the same time.
                    const Job &job = jobs[(i + std::size_t(t) * 13) % jobs.size()];
                    // Mismatches are counted rather than checked here: a failing QCOMPARE would
                    // only return from the lambda, not from the test.
                    if (candidatesFromCompiled(*job.engine, job.reply) != job.expected)
                        ++wrong;
                    ++compared;
                }
            }
        });
    }
    go = true;
    // Joining must come before the checks: it makes the counters final, and destroying a thread
    // that is still joinable would end the program.
    for (std::thread &thread : threads)
        thread.join();
    // Shows that each thread went through all its rounds; without it, zero mismatches could also
    // mean that nothing was compared.
    QCOMPARE(compared.load(), 4 * 20 * int(jobs.size()));
    QCOMPARE(wrong.load(), 0);
    QCOMPARE(pcrecount::compiles, before);
}

void TestTextRules::emptyDataMarker_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("marked");
    QTest::newRow("marker") << "{\"code\":0,\"data\":[]}" << true;
    QTest::newRow("marker among items") << "{\"q\":\"a\",\"data\":[],\"x\":[\"b\"]}" << true;
    // The comma before "data" is part of the marker, so an empty list as the object's first member
    // does not count.
    QTest::newRow("no comma before") << "{\"data\":[]}" << false;
    // The match is literal: even a blank between the brackets defeats it.
    QTest::newRow("space inside") << "{\"code\":0,\"data\":[ ]}" << false;
    QTest::newRow("filled") << "{\"code\":0,\"data\":[\"a\"]}" << false;
    QTest::newRow("empty reply") << "" << false;
}

void TestTextRules::emptyDataMarker()
{
    QFETCH(QString, reply);
    QFETCH(bool, marked);
    QCOMPARE(hasEmptyDataMarker(reply), marked);
}

void TestTextRules::requestUrl_data()
{
    QTest::addColumn<QString>("tmpl");
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("expected");
    // Each placeholder is replaced wherever it occurs, and text next to it is untouched: "{ms}215"
    // becomes the milliseconds followed directly by 215.
    QTest::newRow("every placeholder, digits after ms")
        << "/a?k={key}&p={key}&t={ms}&u={ms}215&s={s}" << "ab"
        << "/a?k=ab&p=ab&t=1718000000123&u=1718000000123215&s=1718000000";
    QTest::newRow("space and non-ASCII") << "q={key}" << "手机 壳"
                                         << "q=%E6%89%8B%E6%9C%BA%20%E5%A3%B3";
    QTest::newRow("unreserved kept") << "{key}" << "Az09-._~" << "Az09-._~";
    QTest::newRow("reserved encoded upper-case") << "{key}" << "a+b/c&d=e?f#g%h:i"
                                                 << "a%2Bb%2Fc%26d%3De%3Ff%23g%25h%3Ai";
    // The keyword's braces are percent-encoded and its "{ms}" is not filled in, while the
    // template's own "{ms}" is. A keyword can therefore never act as a placeholder.
    QTest::newRow("placeholder text in keyword stays") << "{key}|{ms}" << "{ms}"
                                                       << "%7Bms%7D|1718000000123";
    QTest::newRow("empty keyword") << "/x?wd={key}&y=1" << "" << "/x?wd=&y=1";
    QTest::newRow("in the path") << "/assoc/{key}?a=1" << "a b" << "/assoc/a%20b?a=1";
    QTest::newRow("case-sensitive placeholders") << "{KEY}{Ms}" << "x" << "{KEY}{Ms}";
}

void TestTextRules::requestUrl()
{
    QFETCH(QString, tmpl);
    QFETCH(QString, keyword);
    QFETCH(QString, expected);
    // The times are passed in rather than read from a clock, so the expected URLs are constant.
    // The seconds are the milliseconds divided by 1000, rounded down.
    QCOMPARE(buildRequestUrl(tmpl, keyword, Q_INT64_C(1718000000123), Q_INT64_C(1718000000)),
             expected);
}

void TestTextRules::referer_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
    // The result is scheme and host alone, without a slash at the end.
    QTest::newRow("https") << "https://www.baidu.com/sugrec?wd=a" << "https://www.baidu.com";
    QTest::newRow("port, user and path dropped")
        << "http://user:pw@127.0.0.1:8123/a/b?c=%20" << "http://127.0.0.1";
    QTest::newRow("host case folded") << "https://Sug.So.360.cn/suggest" << "https://sug.so.360.cn";
    QTest::newRow("no path") << "http://www.chinaso.com" << "http://www.chinaso.com";
}

void TestTextRules::referer()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(refererFor(url), expected);
}

void TestTextRules::replyStopsAtZeroByte()
{
    // The explicit size of 5 is needed to get the zero byte and "cd" into the array; without it
    // the constructor would stop at the zero itself.
    QCOMPARE(decodeReply(QByteArray("ab\0cd", 5)), QStringLiteral("ab"));
    QCOMPARE(decodeReply(QByteArray("\xE6\x89\x8B")), QStringLiteral("手"));
    QCOMPARE(decodeReply(QByteArray()), QString());
}

void TestTextRules::sampleThinnerShowsOnePerInterval_data()
{
    // Offer times in ms and which of them are shown at a 100 ms interval.
    QTest::addColumn<QList<qint64>>("times");
    QTest::addColumn<QList<bool>>("shown");
    QTest::newRow("first always") << QList<qint64>{5} << QList<bool>{true};
    // 109 is only 99 ms after the offer shown at 10, one short of the interval.
    QTest::newRow("burst keeps one")
        << QList<qint64>{10, 10, 50, 109} << QList<bool>{true, false, false, false};
    // Exactly 100 ms is enough, as 110 shows. The interval runs from the last shown offer, not the
    // last one made: 210 is shown because it is 100 after 110, though only 60 after the refused
    // 150.
    QTest::newRow("interval passed")
        << QList<qint64>{10, 110, 150, 210, 900} << QList<bool>{true, true, false, true, true};
}

void TestTextRules::sampleThinnerShowsOnePerInterval()
{
    QFETCH(QList<qint64>, times);
    QFETCH(QList<bool>, shown);
    qint64 now = 0;
    // The thinner reads the time through this function, so the test moves the clock by setting
    // "now" and never sleeps. "now" is declared first because the lambda refers to it.
    SampleThinner thinner(100, [&now] { return now; });
    for (int i = 0; i < times.size(); ++i) {
        now = times.at(i);
        QCOMPARE(thinner.offer(), shown.at(i));
    }
}

void TestTextRules::sampleThinnerNeverWaits()
{
    // Many threads offering at once: none is held up, and one line per
    // interval gets through however many offer.
    std::atomic<qint64> now{1000};
    // The clock is atomic because eight threads read it, and it stands still at 1000 while they
    // offer.
    SampleThinner thinner(100, [&now] { return now.load(); });
    std::atomic<int> shown{0};
    std::vector<std::thread> threads;
    QElapsedTimer clock;
    clock.start();
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                shown += thinner.offer() ? 1 : 0;
        });
    for (std::thread &thread : threads)
        thread.join();
    // Out of 80,000 offers in the same instant exactly one may win, so taking the interval's slot
    // has to be a single atomic step; a separate check and store could let two threads through.
    QCOMPARE(shown.load(), 1);
    // At 1100 a full interval has passed: the next offer is shown and uses up the slot, so the one
    // right after it is refused.
    now += 100;
    QVERIFY(thinner.offer());
    QVERIFY(!thinner.offer());
}

void TestTextRules::delayKeepsDeliveringEvents()
{
    bool fired = false;
    // Due well within the 120 ms wait. Nothing else here runs an event loop, so the flag can only
    // be set if delayMs delivers events while it waits.
    QTimer::singleShot(10, [&] { fired = true; });
    QElapsedTimer clock;
    clock.start();
    delayMs(120);
    // Allows 5 ms less than asked for, since a timer may wake slightly early.
    QVERIFY(clock.elapsed() >= 115);
    QVERIFY(fired);
}

// Runs the tests with a QCoreApplication: timers and events work, but no display is needed. The
// moc file is included below because a class with Q_OBJECT defined in a .cpp file needs its
// generated code in the same file.
QTEST_GUILESS_MAIN(TestTextRules)
#include "tst_textrules.moc"

#include "extraction.h"
#include "fetchtask.h"
#include "recordsample.h"
#include "requesturl.h"
#include "textutil.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QtTest>

#include <thread>

class TestTextRules : public QObject
{
    Q_OBJECT

private slots:
    void unescapeUnicode_data();
    void unescapeUnicode();
    void cleanCandidate_data();
    void cleanCandidate();
    void lengthLimitCountsCleanedText();
    void everyMatchCountsAndIsOffered();
    void itemPatternEdgeCases_data();
    void itemPatternEdgeCases();
    void blockPattern_data();
    void blockPattern();
    void emptyDataMarker_data();
    void emptyDataMarker();
    void requestUrl_data();
    void requestUrl();
    void referer_data();
    void referer();
    void replyStopsAtZeroByte();
    void sampleShownOnlyWhenLockIsFree();
    void sampleHolderPausesWithLockHeld();
    void delayKeepsDeliveringEvents();
};

void TestTextRules::unescapeUnicode_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << "plain" << "plain";
    QTest::newRow("one") << "\\u0041" << "A";
    QTest::newRow("chinese") << "\\u624b\\u673a" << "手机";
    QTest::newRow("upper-case hex") << "\\u624B" << "手";
    QTest::newRow("surrogate pair") << "x\\ud83d\\ude00y" << QString::fromUtf8("x\xF0\x9F\x98\x80y");
    QTest::newRow("six characters only") << "\\u59161" << "外1";
    QTest::newRow("non-hex digits") << "a\\uZZZZb" << QString("a") + QChar(0) + "b";
    QTest::newRow("short at end") << "ab\\u41" << "abA";
    QTest::newRow("bare at end") << "x\\u" << QString("x") + QChar(0);
    QTest::newRow("inner escape removed") << "\\u\\u0041" << QString(QChar(0)) + "41";
    QTest::newRow("escaped backslash makes a new escape") << "\\u005cu0041" << "A";
    QTest::newRow("other escapes stay") << "\\n\\t\\x41" << "\\n\\t\\x41";
}

void TestTextRules::unescapeUnicode()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(::unescapeUnicode(input), expected);
}

void TestTextRules::cleanCandidate_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    QTest::newRow("bold and space") << "<b>手机</b> 壳" << "手机壳";
    QTest::newRow("closing tag never left as opening") << "a</b>b" << "ab";
    QTest::newRow("em, slash, backslash, space") << "<em>x</em>/y\\z w" << "xyzw";
    QTest::newRow("escaped text") << "\\u624b\\u673a a" << "手机a";
    QTest::newRow("escaped em goes, as em is removed after unescaping")
        << "\\u003cem\\u003eA" << "A";
    QTest::newRow("escaped bold stays, as b is removed before unescaping")
        << "\\u003cb\\u003eA" << "<b>A";
    QTest::newRow("other blanks stay") << "a\tb\u3000c" << "a\tb\u3000c";
    QTest::newRow("entities and percent stay") << "a&amp;b%20" << "a&amp;b%20";
    QTest::newRow("case kept") << "AbC" << "AbC";
}

void TestTextRules::cleanCandidate()
{
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(::cleanCandidate(input), expected);
}

void TestTextRules::lengthLimitCountsCleanedText()
{
    const QString keep25(25, QLatin1Char('k'));
    const QString drop26(26, QLatin1Char('d'));
    const QString spaced = QString(25, QLatin1Char('s')).insert(3, QLatin1Char(' '));
    const QString reply = QStringLiteral("\"%1\" \"%2\" \"%3\"").arg(keep25, drop26, spaced);

    QStringList offered;
    const QStringList candidates = extractCandidates(
        reply, QStringLiteral("\"(.+?)\""), [&](const QString &c) { offered.append(c); });
    QCOMPARE(candidates, QStringList({keep25, QString(25, QLatin1Char('s'))}));
    QCOMPARE(offered, candidates);
}

void TestTextRules::everyMatchCountsAndIsOffered()
{
    QStringList offered;
    const QStringList candidates = extractCandidates(
        QStringLiteral("[\"x\",\"y\",\"x\"]"), QStringLiteral("\"(.+?)\""),
        [&](const QString &c) { offered.append(c); });
    QCOMPARE(candidates, QStringList({"x", "y", "x"}));
    QCOMPARE(offered, candidates);
}

void TestTextRules::itemPatternEdgeCases_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("invalid pattern") << "\"a\"" << "\"(.+?\"" << QStringList();
    QTest::newRow("group 1 not taking part") << "xx" << "x(y)?" << QStringList({"", ""});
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
    QTest::newRow("third of three matches")
        << "{\"a\",\"data\":[1]}{\"b\",\"data\":[2]}{\"c\",\"data\":[3]}" << data << "3";
    QTest::newRow("no match keeps the reply") << "{\"data\":[1]}" << data << "{\"data\":[1]}";
    QTest::newRow("empty pattern keeps the reply") << "whole" << "" << "whole";
    QTest::newRow("invalid pattern keeps the reply") << "whole" << "(" << "whole";
    QTest::newRow("group 1 not taking part") << "ab" << "a(x)?" << "";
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

void TestTextRules::emptyDataMarker_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("marked");
    QTest::newRow("marker") << "{\"code\":0,\"data\":[]}" << true;
    QTest::newRow("marker among items") << "{\"q\":\"a\",\"data\":[],\"x\":[\"b\"]}" << true;
    QTest::newRow("no comma before") << "{\"data\":[]}" << false;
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
    QTest::newRow("every placeholder, digits after ms")
        << "/a?k={key}&p={key}&t={ms}&u={ms}215&s={s}" << "ab"
        << "/a?k=ab&p=ab&t=1718000000123&u=1718000000123215&s=1718000000";
    QTest::newRow("space and non-ASCII") << "q={key}" << "手机 壳"
                                         << "q=%E6%89%8B%E6%9C%BA%20%E5%A3%B3";
    QTest::newRow("unreserved kept") << "{key}" << "Az09-._~" << "Az09-._~";
    QTest::newRow("reserved encoded upper-case") << "{key}" << "a+b/c&d=e?f#g%h:i"
                                                 << "a%2Bb%2Fc%26d%3De%3Ff%23g%25h%3Ai";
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
    QCOMPARE(buildRequestUrl(tmpl, keyword, Q_INT64_C(1718000000123), Q_INT64_C(1718000000)),
             expected);
}

void TestTextRules::referer_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");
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
    QCOMPARE(decodeReply(QByteArray("ab\0cd", 5)), QStringLiteral("ab"));
    QCOMPARE(decodeReply(QByteArray("\xE6\x89\x8B")), QStringLiteral("手"));
    QCOMPARE(decodeReply(QByteArray()), QString());
}

void TestTextRules::sampleShownOnlyWhenLockIsFree()
{
    std::mutex lock;
    QStringList shown;
    const auto emitLine = [&](const QString &line) { shown.append(line); };

    offerSample(lock, QStringLiteral("free"), emitLine, 0);
    QVERIFY(lock.try_lock()); // released again
    offerSample(lock, QStringLiteral("taken"), emitLine, 0);
    lock.unlock();
    QCOMPARE(shown, QStringList({"free"}));
}

void TestTextRules::sampleHolderPausesWithLockHeld()
{
    std::mutex lock;
    std::atomic<bool> shownByHolder{false};
    std::thread holder([&] {
        offerSample(lock, QStringLiteral("a"), [&](const QString &) { shownByHolder = true; }, 300);
    });
    while (!shownByHolder)
        std::this_thread::yield();

    // While the holder pauses, a second task shows nothing and does not wait.
    QElapsedTimer clock;
    clock.start();
    bool shownBySecond = false;
    offerSample(lock, QStringLiteral("b"), [&](const QString &) { shownBySecond = true; }, 300);
    QVERIFY(!shownBySecond);
    QVERIFY(clock.elapsed() < 250);
    holder.join();

    QVERIFY(lock.try_lock());
    lock.unlock();
}

void TestTextRules::delayKeepsDeliveringEvents()
{
    bool fired = false;
    QTimer::singleShot(10, [&] { fired = true; });
    QElapsedTimer clock;
    clock.start();
    delayMs(120);
    QVERIFY(clock.elapsed() >= 115);
    QVERIFY(fired);
}

QTEST_GUILESS_MAIN(TestTextRules)
#include "tst_textrules.moc"

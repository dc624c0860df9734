/*
 * Builds the engine table with makeEngines and checks the names, URL templates and patterns it
 * yields. A reader function maps a setting key to its stored text, and an empty answer leaves the
 * built-in value in place; the tests pass no reader, a map wrapped by readerOf, or a lambda that
 * records what is asked. engineSettingDefaults is the reference list of keys, compared both with
 * what makeEngines asks for and with the documentation. Engines are addressed by index throughout,
 * so a change of order touches many tests. The compile counters belong to the whole process, so
 * they are compared as differences.
 */
#include "enginetable.h"

#include "../net/pcrecompilecount.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QtTest>

namespace {

using Settings = QMap<QString, QString>;

// The map is captured by value, so the reader stays usable after a temporary passed in is gone. An
// absent key yields an empty string, which makeEngines takes as "use the default".
EngineSettingReader readerOf(const Settings &settings)
{
    return [settings](const QString &key) { return settings.value(key); };
}

// The position in this list is the index used in the tests below, for example 1 for 搜狗 and 21 for
// 中国搜索. The names are also the prefixes of the setting keys, as in 百度.host, so renaming an engine
// renames its keys.
const QStringList kNames = {
    "百度", "搜狗", "360搜索", "必应", "谷歌google", "雅虎", "duckduckGo", "淘宝", "京东",
    "阿里巴巴", "亚马逊", "苏宁易购", "唯品会", "爱奇艺", "BiliBili", "抖音", "西瓜视频",
    "Youtobe", "搜狐视频", "搜狐", "百度新闻", "中国搜索", "百度文库", "微博", "知乎", "网易",
    "58同城"};

QString authorityOf(const QString &url)
{
    const int pathStart = url.indexOf(QLatin1Char('/'), url.indexOf(QLatin1String("://")) + 3);
    return url.left(pathStart);
}

} // namespace

class TestEngineTable : public QObject
{
    Q_OBJECT

private slots:
    void namesInPanelOrder();
    void onlySogouSohuAndBaiduNewsHaveBlockPatterns();
    void patternsAreValid();
    void patternsCompiledOnceUpFront();
    void templatesAreComplete();
    void hostSettingReplacesSchemeAndAuthorityOnly_data();
    void hostSettingReplacesSchemeAndAuthorityOnly();
    void fixedValueSettingReplacesBuiltInValue();
    void emptySettingMeansDefault();
    void everyListedKeyIsRead();
    void documentationListsEveryKey_data();
    void documentationListsEveryKey();
    void readmeLinksTheTable();
};

void TestEngineTable::namesInPanelOrder()
{
    const QList<tEngine> engines = makeEngines({});
    QCOMPARE(engines.size(), 27);
    for (int i = 0; i < engines.size(); ++i) {
        QCOMPARE(engines[i].name, kNames[i]);
        // The pointer starts out null: building the table creates no widget, which this program
        // could not do without a GUI application.
        QVERIFY(engines[i].checkBox == nullptr);
    }
}

void TestEngineTable::onlySogouSohuAndBaiduNewsHaveBlockPatterns()
{
    const QList<tEngine> engines = makeEngines({});
    for (int i = 0; i < engines.size(); ++i) {
        const bool hasBlock = !engines[i].blockPattern.isEmpty();
        // These are 搜狗, 搜狐 and 百度新闻. Their block pattern first cuts the list out of the reply; the
        // item pattern then needs to match nothing more than a quoted string, which on the whole
        // reply would also pick up other quoted text.
        const bool expected = (i == 1 || i == 19 || i == 20);
        QVERIFY2(hasBlock == expected, qPrintable(engines[i].name));
        if (expected)
            QCOMPARE(engines[i].itemPattern, QStringLiteral("\"(.+?)\""));
    }
    QCOMPARE(engines[1].blockPattern, QStringLiteral("window\\.sogou\\.sug\\(\\[\".+?\",\\[(.+?)\\],\\[\""));
    QCOMPARE(engines[19].blockPattern, QStringLiteral(",\"data\":\\[(.+?)\\]\\}"));
    QCOMPARE(engines[20].blockPattern, engines[19].blockPattern);
}

void TestEngineTable::patternsAreValid()
{
    for (const tEngine &engine : makeEngines({})) {
        const QRegularExpression item(engine.itemPattern);
        QVERIFY2(item.isValid(), qPrintable(engine.name + ": " + item.errorString()));
        // Exactly one capturing group is allowed, so group 1 is the wanted text. Further
        // parentheses in a pattern have to be non-capturing.
        QCOMPARE(item.captureCount(), 1);
        if (!engine.blockPattern.isEmpty()) {
            const QRegularExpression block(engine.blockPattern);
            QVERIFY2(block.isValid(), qPrintable(engine.name));
            QCOMPARE(block.captureCount(), 1);
        }
    }
    // Leading and trailing blanks belong to Bing's pattern.
    QCOMPARE(makeEngines({})[3].itemPattern, QStringLiteral(" query=\"(.+?)\" "));
}

// Every pattern is compiled, JIT included, while the table is built; copies
// of the engines and matching with them compile nothing more.
void TestEngineTable::patternsCompiledOnceUpFront()
{
    // Tests that ran earlier have already raised the counters, hence the starting values.
    const int compilesBefore = pcrecount::compiles;
    const int jitBefore = pcrecount::jitCompiles;
    const QList<tEngine> engines = makeEngines({});
    const int compiled = pcrecount::compiles - compilesBefore;
    QCOMPARE(compiled, 2 * 27); // item and block pattern, the empty ones too
    QCOMPARE(pcrecount::jitCompiles - jitBefore, compiled);

    for (const tEngine &engine : engines) {
        // Each engine carries a pattern both as text and as a compiled expression; the two must
        // stay in step.
        QCOMPARE(engine.itemRe.pattern(), engine.itemPattern);
        QCOMPARE(engine.blockRe.pattern(), engine.blockPattern);
        QVERIFY2(engine.itemRe.isValid(), qPrintable(engine.name));
        QVERIFY2(engine.blockRe.isValid(), qPrintable(engine.name));
        QCOMPARE(engine.itemRe.patternOptions(), QRegularExpression::NoPatternOption);
        QCOMPARE(engine.blockRe.patternOptions(), QRegularExpression::NoPatternOption);
    }

    // Copies of a QRegularExpression share its compiled form. Changing the pattern or options of a
    // copy would detach it and cause another compile.
    const QList<tEngine> copies = engines;
    const tEngine single = engines[1];
    const QString reply = QStringLiteral(
        "window.sogou.sug([\"k\",[\"ka\",\"kb\"],[\"0;0\",\"0;0\"]],-1);");
    const int afterBuild = pcrecount::compiles;
    // The lazy group starts after the second opening bracket and stops at the first place followed
    // by ],[" and so takes "ka","kb" and leaves out the list of 0;0 entries.
    QCOMPARE(single.blockRe.match(reply).captured(1), QStringLiteral("\"ka\",\"kb\""));
    // Most of the engines need not match this reply. The sum merely has to be above zero, to show
    // that matching took place before the counters are compared.
    int matches = 0;
    for (const tEngine &engine : copies) {
        auto it = engine.itemRe.globalMatch(reply);
        while (it.hasNext()) {
            it.next();
            ++matches;
        }
    }
    QVERIFY(matches > 0);
    QCOMPARE(pcrecount::compiles, afterBuild);
    // Measured from before the table was built, so this also covers the isValid calls in the first
    // loop, which would compile a pattern that was not compiled yet.
    QCOMPARE(pcrecount::jitCompiles - jitBefore, compiled);

    // The counter itself: a fresh expression is seen.
    QVERIFY(QRegularExpression(QStringLiteral("x(y)")).isValid());
    // Shows that the counter still runs, so the equal counts above are not those of a counter that
    // has stopped.
    QCOMPARE(pcrecount::compiles, afterBuild + 1);
}

void TestEngineTable::templatesAreComplete()
{
    const QList<tEngine> engines = makeEngines({});
    for (int i = 0; i < engines.size(); ++i) {
        const QString &url = engines[i].url;
        // 中国搜索 is the one engine reached over plain http.
        const QString scheme = (i == 21) ? QStringLiteral("http://") : QStringLiteral("https://");
        QVERIFY2(url.startsWith(scheme), qPrintable(url));
        QVERIFY2(url.contains(QLatin1String("{key}")), qPrintable(url));
        // A stray ${key} would pass the check for {key} above and leave a dollar sign in the
        // request, so it is ruled out separately.
        QVERIFY2(!url.contains(QLatin1String("${")), qPrintable(url));
        QCOMPARE(url.contains(QLatin1String("{s}")), i == 5);
        QVERIFY2(!url.contains(QLatin1Char(' ')), qPrintable(url));
    }
    QCOMPARE(engines[1].url.count(QLatin1String("{key}")), 2);
    QCOMPARE(engines[2].url.count(QLatin1String("{key}")), 2);
    QCOMPARE(engines[1].url.count(QLatin1String("{ms}")), 3);
    // Here the placeholder is followed directly by fixed digits, so replacing it must leave the
    // 215 behind it untouched.
    QVERIFY(engines[1].url.contains(QLatin1String("&sugsuv={ms}215&")));
    QCOMPARE(engines[0].url,
             QStringLiteral("https://www.baidu.com/sugrec?pre=1&p=3&ie=utf-8&json=1&prod=wise"
                            "&from=wise_web&net=1&os=1&sp=300&rm_brand=0&callback=jsonp2&wd={key}"));
    QCOMPARE(engines[11].url.count(QLatin1String("7e2a90c4d51b38f6a0c7e94b2d68f135")), 2);
    QVERIFY(engines[14].url.contains(
        QLatin1String("&buvid=2A9E41B7-0C3D-4F86-9B5A-1E8D6C0F734A58203infoc&spmid=333.1007")));

    // The made-up client values have the form the services expect.
    const QRegularExpression douyinToken(QStringLiteral("&msToken=([A-Za-z0-9_-]{119}=)&X-Bogus="));
    // The class and the length are both fixed: 119 characters and one equals sign make 120. The
    // token below has 126 and two, which makes 128. Both are multiples of four, as padded base64
    // is.
    QVERIFY(douyinToken.match(engines[15].url).hasMatch());
    const QRegularExpression xiguaToken(QStringLiteral("&msToken=([A-Za-z0-9_-]{126}==)&X-Bogus="));
    QVERIFY(xiguaToken.match(engines[16].url).hasMatch());
    // The $ ties the signature to the end of the URL, so a parameter added behind it fails this
    // check.
    const QRegularExpression signature(QStringLiteral("&_signature=([A-Za-z0-9_.]{147})$"));
    QVERIFY(signature.match(engines[16].url).hasMatch());
    const QRegularExpression ipv4(QStringLiteral("&ip=(\\d{1,3}\\.){3}\\d{1,3}&iploc="));
    QVERIFY(ipv4.match(engines[1].url).hasMatch());
}

void TestEngineTable::hostSettingReplacesSchemeAndAuthorityOnly_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("expectedAuthority");
    QTest::newRow("plain") << "http://127.0.0.1:1" << "http://127.0.0.1:1";
    // The slash has to be dropped from the stored value, because the template's path brings its
    // own; otherwise the URL would go on with two.
    QTest::newRow("trailing slash") << "http://127.0.0.1:1/" << "http://127.0.0.1:1";
}

void TestEngineTable::hostSettingReplacesSchemeAndAuthorityOnly()
{
    QFETCH(QString, stored);
    QFETCH(QString, expectedAuthority);
    const QList<tEngine> defaults = makeEngines({});
    const QList<tEngine> changed = makeEngines(readerOf({{"百度.host", stored}}));

    QCOMPARE(authorityOf(changed[0].url), expectedAuthority);
    QCOMPARE(changed[0].url.mid(expectedAuthority.size()),
             defaults[0].url.mid(authorityOf(defaults[0].url).size()));
    // 百度文库 shares the real host but has its own key.
    for (int i = 1; i < defaults.size(); ++i)
        QCOMPARE(changed[i].url, defaults[i].url);
}

void TestEngineTable::fixedValueSettingReplacesBuiltInValue()
{
    const QList<tEngine> engines = makeEngines(readerOf({{"唯品会.api_key", "KEY42"},
                                                         {"苏宁易购.callback", "cb7"}}));
    QVERIFY(engines[12].url.contains(QLatin1String("&api_key=KEY42&user_id=&")));
    QVERIFY(!engines[12].url.contains(QLatin1String("d93b5e07c1a24f68b0e3d7129c5a4fb2")));
    // One key fills two places, the name before .jsonp and the callback parameter. The text around
    // cb7 belongs to the template and stays.
    QVERIFY(engines[11].url.contains(QLatin1String("autoComplateCallback_cb7.jsonp")));
    QVERIFY(engines[11].url.contains(QLatin1String("?callback=autoComplateCallback_cb7&_={ms}")));
}

void TestEngineTable::emptySettingMeansDefault()
{
    Settings empty;
    // Here each key is present with an empty value, as when a user blanks it, while
    // makeEngines({}) has no stored values at all. Both must give the same URLs.
    for (const auto &pair : engineSettingDefaults())
        empty.insert(pair.first, QString());
    const QList<tEngine> defaults = makeEngines({});
    const QList<tEngine> fromEmpty = makeEngines(readerOf(empty));
    for (int i = 0; i < defaults.size(); ++i)
        QCOMPARE(fromEmpty[i].url, defaults[i].url);
}

void TestEngineTable::everyListedKeyIsRead()
{
    // Give every key a unique value and find each one in its own source's URL.
    const auto defaults = engineSettingDefaults();
    Settings marked;
    QSet<QString> keys;
    for (int i = 0; i < defaults.size(); ++i) {
        const QString key = defaults[i].first;
        QVERIFY2(!keys.contains(key), qPrintable(key));
        keys.insert(key);
        // A host value replaces the scheme too, so its marker needs one. The Z and the .test close
        // the number, so that the marker for 1 is not found inside the one for 12.
        const QString value = key.endsWith(QLatin1String(".host"))
                                  ? QStringLiteral("http://h%1.test").arg(i)
                                  : QStringLiteral("V%1Z").arg(i);
        marked.insert(key, value);
    }

    QStringList asked;
    const QList<tEngine> engines = makeEngines([&](const QString &key) {
        asked.append(key);
        return marked.value(key);
    });
    // Compared as sets, so asking twice for a key is fine. A listed key that is not read fails
    // here, and so does a key that is read but not listed.
    QCOMPARE(QSet<QString>(asked.begin(), asked.end()), keys);

    for (const tEngine &engine : engines) {
        // The dot belongs to the prefix: without it 百度 would also claim the keys of 百度新闻 and 百度文库.
        const QString prefix = engine.name + QLatin1Char('.');
        for (auto it = marked.cbegin(); it != marked.cend(); ++it) {
            if (!it.key().startsWith(prefix))
                continue;
            QVERIFY2(engine.url.contains(it.value()), qPrintable(it.key()));
            if (it.key().endsWith(QLatin1String(".host")))
                QVERIFY(engine.url.startsWith(it.value() + QLatin1Char('/')));
        }
    }
    QCOMPARE(defaults.first(), qMakePair(QStringLiteral("百度.host"), QStringLiteral("https://www.baidu.com")));
    // The part after the dot keeps the exact spelling of the name, with capitals, hyphens and a
    // leading underscore. Changing one would orphan values users have stored under it.
    QVERIFY(keys.contains(QStringLiteral("搜狗.suguuid")));
    QVERIFY(keys.contains(QStringLiteral("抖音.X-Bogus")));
    QVERIFY(keys.contains(QStringLiteral("西瓜视频._signature")));
    QVERIFY(keys.contains(QStringLiteral("京东.curr_url")));
    QVERIFY(defaults.contains(qMakePair(QStringLiteral("中国搜索.host"),
                                        QStringLiteral("http://www.chinaso.com"))));
}

void TestEngineTable::documentationListsEveryKey_data()
{
    QTest::addColumn<QString>("file");
    // One table, in docs/; the README links to it rather than repeating it.
    QTest::newRow("docs") << QStringLiteral(LEXIFOLD_TESTS_DIR "/../docs/source-settings.md");
}

void TestEngineTable::readmeLinksTheTable()
{
    QFile readme(QStringLiteral(LEXIFOLD_TESTS_DIR "/../README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    QVERIFY(text.contains(QStringLiteral("(docs/source-settings.md)")));
    QVERIFY(!text.contains(QStringLiteral("| `百度.host` |")));
}

void TestEngineTable::documentationListsEveryKey()
{
    QFETCH(QString, file);
    QFile doc(file);
    QVERIFY(doc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(doc.readAll());
    // MultilineOption lets ^ and $ match at each line. A row counts when it has exactly two cells
    // in backticks with single spaces around them; the value may be empty, the key may not. A row
    // padded for alignment or given a third column is not seen and so counts as missing.
    const QRegularExpression row(QStringLiteral("^\\| `([^`]+)` \\| `([^`]*)` \\|$"),
                                 QRegularExpression::MultilineOption);
    QList<QPair<QString, QString>> documented;
    auto matches = row.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        documented.append({match.captured(1), match.captured(2)});
    }
    // Both are ordered lists, so order, values and repeated rows all matter. A new setting needs
    // its row at the same position in the document.
    QCOMPARE(documented, engineSettingDefaults());
}

QTEST_GUILESS_MAIN(TestEngineTable)
#include "tst_enginetable.moc"

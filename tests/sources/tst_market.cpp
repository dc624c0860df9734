/*
 * Checks how a market text such as en-GB is parsed and how the parsed market changes the search
 * sources' settings and URLs. The text goes through parseMarket into a tMarket, marketSettings
 * turns that into key and value pairs, and withMarket lays those pairs under a stored reader,
 * whose answers win. sourceUrls then builds the URLs from the combined reader. The tests share no
 * state and can run in any order.
 */
#include "market.h"

#include <QMap>
#include <QtTest>

class TestMarket : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void valuesPerSource_data();
    void valuesPerSource();
    void storedSourceValueWinsOverMarket();
    void engineUrlsCarryTheMarket();
};

void TestMarket::parse_data()
{
    // ok tells whether parseMarket returns an empty error text. Where it does not, normalised is
    // empty, so a refused input must also leave the market without text.
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("normalised");
    QTest::newRow("empty") << "" << true << "";
    QTest::newRow("blank") << "  " << true << "";
    QTest::newRow("de-DE") << "de-DE" << true << "de-DE";
    QTest::newRow("lower, underscore, spaces") << " en_gb " << true << "en-GB";
    QTest::newRow("three-letter language") << "fil-PH" << true << "fil-PH";
    QTest::newRow("language only") << "de" << false << "";
    QTest::newRow("country too long") << "de-DEU" << false << "";
    QTest::newRow("digits") << "d1-DE" << false << "";
    // The whole text is refused; the valid start de-DE is not cut out and kept.
    QTest::newRow("injection") << "de-DE&x=1" << false << "";
    // The first letter is Cyrillic, so a test with QChar::isLetter alone would accept this row.
    QTest::newRow("non-Latin letters") << "дe-DE" << false << "";
}

void TestMarket::parse()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, normalised);
    tMarket market;
    const QString error = parseMarket(text, &market);
    QCOMPARE(error.isEmpty(), ok);
    QCOMPARE(market.text(), normalised);
}

void TestMarket::valuesPerSource_data()
{
    QTest::addColumn<QString>("market");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("bing de") << "de-DE" << "必应.mkt" << "de-de";
    QTest::newRow("google de") << "de-DE" << "谷歌google.hl" << "de-DE";
    QTest::newRow("yahoo de") << "de-DE" << "雅虎.region" << "de";
    QTest::newRow("ddg de") << "de-DE" << "duckduckGo.kl" << "de-de";
    // This row shows the order, which de-de cannot: country first, then language, with GB written
    // as uk.
    QTest::newRow("ddg uk") << "en-GB" << "duckduckGo.kl" << "uk-en";
    QTest::newRow("amazon gb") << "en-GB" << "亚马逊.lop" << "en_GB";
    QTest::newRow("youtube hl") << "pt-BR" << "Youtobe.hl" << "pt-br";
    QTest::newRow("youtube gl") << "pt-BR" << "Youtobe.gl" << "br";
}

void TestMarket::valuesPerSource()
{
    QFETCH(QString, market);
    QFETCH(QString, key);
    QFETCH(QString, value);
    tMarket parsed;
    QVERIFY(parseMarket(market, &parsed).isEmpty());
    QMap<QString, QString> values;
    for (const auto &pair : marketSettings(parsed))
        values.insert(pair.first, pair.second);
    // A key the market does not set gives an empty string here and fails the comparison.
    QCOMPARE(values.value(key), value);
    // Every key the market sets is a key the source table reads.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        bool known = false;
        for (const auto &setting : engineSettingDefaults())
            known = known || setting.first == it.key();
        QVERIFY2(known, qPrintable(it.key()));
    }
}

void TestMarket::storedSourceValueWinsOverMarket()
{
    tMarket market;
    QVERIFY(parseMarket(QStringLiteral("de-DE"), &market).isEmpty());
    // Answers for one key and gives a null string for the others, which lets the market's value
    // through in the reader below.
    const EngineSettingReader stored = [](const QString &key) {
        return key == QStringLiteral("必应.mkt") ? QStringLiteral("fr-fr") : QString();
    };
    const EngineSettingReader reader = withMarket(stored, market);
    QCOMPARE(reader(QStringLiteral("必应.mkt")), QStringLiteral("fr-fr"));
    // Nothing is stored for this key, so the market's country answers: DE becomes de.
    QCOMPARE(reader(QStringLiteral("Youtobe.gl")), QStringLiteral("de"));
    QCOMPARE(reader(QStringLiteral("百度.host")), QString());
    // No market: the reader is the stored one.
    QCOMPARE(withMarket(stored, tMarket())(QStringLiteral("Youtobe.gl")), QString());
}

void TestMarket::engineUrlsCarryTheMarket()
{
    tMarket market;
    QVERIFY(parseMarket(QStringLiteral("en-GB"), &market).isEmpty());
    const QList<QPair<QString, QString>> urls = sourceUrls(withMarket({}, market));
    const QList<tEngine> plain = makeEngines({});
    QCOMPARE(urls.size(), plain.size());
    QMap<QString, QString> byName;
    for (const auto &url : urls)
        byName.insert(url.first, url.second);
    // The closing & pins the whole value: en-gbx would not match.
    QVERIFY(byName.value(QStringLiteral("必应")).contains(QStringLiteral("mkt=en-gb&")));
    QVERIFY(byName.value(QStringLiteral("duckduckGo")).endsWith(QStringLiteral("kl=uk-en")));
    // The Chinese sources are left as they are.
    for (int i = 0; i < plain.size(); ++i)
        if (plain[i].name == QStringLiteral("百度"))
            QCOMPARE(byName.value(plain[i].name), plain[i].url);
    // Without a market the URLs are the built-in ones.
    const QList<QPair<QString, QString>> builtIn = sourceUrls({});
    // Compared by position, so this also fixes the order of sourceUrls to that of makeEngines.
    for (int i = 0; i < plain.size(); ++i)
        QCOMPARE(builtIn[i].second, plain[i].url);
}

QTEST_GUILESS_MAIN(TestMarket)
#include "tst_market.moc"

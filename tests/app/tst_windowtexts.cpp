// Plain texts the window logs: the summary of a failed run and the warning
// about keys of the settings file that name nothing.
#include "runsummary.h"
#include "settingskeys.h"

#include <QtTest>

// Checks two functions that build log lines from plain values, with no window or server. One turns
// a run's request and failure totals into a summary line, fed row by row from a data table. The
// other compares stored settings keys with the known ones and yields a warning, or an empty string
// when there is nothing to report.
class WindowTextsTest : public QObject
{
    Q_OBJECT

private slots:
    void failedRequestsLine_data()
    {
        // Column types must match both the streamed values and the QFETCH types, hence the qint64
        // casts in the rows.
        QTest::addColumn<qint64>("requests");
        QTest::addColumn<qint64>("failures");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none asked") << qint64(0) << qint64(0) << QString();
        QTest::newRow("all answered") << qint64(81) << qint64(0) << QString();
        // Exactly half is still silent; the next row, 41 of 81, is just over half and gets the
        // line.
        QTest::newRow("half failed") << qint64(80) << qint64(40) << QString();
        QTest::newRow("most failed")
            << qint64(81) << qint64(41)
            << QString::fromUtf8("81 个请求中 41 个失败了，请检查网络或来源地址");
        QTest::newRow("all failed")
            << qint64(81) << qint64(81)
            << QString::fromUtf8("全部 81 个请求都失败了，请检查网络或来源地址");
        // One of one is also more than half, but the wording for a total failure wins.
        QTest::newRow("the only one failed")
            << qint64(1) << qint64(1) << QString::fromUtf8("全部 1 个请求都失败了，请检查网络或来源地址");
    }

    void failedRequestsLine()
    {
        QFETCH(qint64, requests);
        QFETCH(qint64, failures);
        QFETCH(QString, expected);
        RunTotals totals;
        totals.requests = requests;
        totals.failures = failures;
        // The leading :: is needed, since the slot of the same name hides the free function here.
        QCOMPARE(::failedRequestsLine(totals), expected);
        // With no requests, 0 failures equal 0 requests, yet that must not count as a total
        // failure.
        QCOMPARE(totals.everyRequestFailed(), requests > 0 && failures == requests);
    }

    void knownKeysAreNotNamed()
    {
        const QStringList known{QStringLiteral("百度.host"), QStringLiteral("edt_cinum")};
        QCOMPARE(unknownSettingsWarning(known, known, QStringLiteral("/x/S7.conf")), QString());
        QCOMPARE(unknownSettingsWarning({}, known, QStringLiteral("/x/S7.conf")), QString());
    }

    void unknownKeysAreNamed()
    {
        const QStringList known{QStringLiteral("百度.host"), QStringLiteral("edt_cinum")};
        const QString line = unknownSettingsWarning(
            {QStringLiteral("edt_cinum"), QStringLiteral("百度.hots"), QStringLiteral("百度.host")},
            known, QStringLiteral("/x/S7.conf"));
        QVERIFY(line.contains(QString::fromUtf8("不认识的键")));
        // The quotation marks belong to the match: the key is named whole and quoted.
        QVERIFY(line.contains(QString::fromUtf8("“百度.hots”")));
        QVERIFY(!line.contains(QStringLiteral("edt_cinum")));
        QVERIFY(!line.contains(QString::fromUtf8("“百度.host”")));
        QVERIFY(line.contains(QStringLiteral("/x/S7.conf")));
    }

    // However the file looks, the line stays one short line.
    void lineStaysShort()
    {
        QStringList stored;
        for (int i = 0; i < 500; ++i)
            stored.append(QStringLiteral("key%1").arg(i) + QString(1000, QLatin1Char('x')));
        stored.append(QStringLiteral("a\nb\rc") + QChar(0x2028) + QStringLiteral("d"));
        const QString line = unknownSettingsWarning(stored, {}, QStringLiteral("/x/S7.conf"));
        QVERIFY2(line.size() < 1000, qPrintable(QString::number(line.size())));
        QVERIFY(line.contains(QString::fromUtf8("等 501 个")));
        // Passed alone, the key with the line breaks must be the one named; among 501 it could be
        // left out and the checks below would prove nothing.
        const QString last = unknownSettingsWarning({stored.last()}, {}, QStringLiteral("/x"));
        QVERIFY(!last.contains(QLatin1Char('\n')));
        QVERIFY(!last.contains(QLatin1Char('\r')));
        QVERIFY(!last.contains(QChar(0x2028)));
    }
};

QTEST_GUILESS_MAIN(WindowTextsTest)
#include "tst_windowtexts.moc"

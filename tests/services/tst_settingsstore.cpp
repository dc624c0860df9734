#include "settingsstore.h"

#include <QtTest>

#include <QDir>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>

class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void roundTrip_data();
    void roundTrip();
    void missingKeyIsInvalid();
    void laterWriteWins();
    void valueWithoutTextFormIsStoredAsJson();
    void productNumberSelectsStore();
    void anotherProcessSeesTheValue();
    void batchWritesEveryValue();
    void unwritableStoreIsReported();
};

void TestSettingsStore::init()
{
    for (int product : {7, 8})
        QSettings(QSettings::NativeFormat, QSettings::UserScope, "Vellmark",
                  "S" + QString::number(product)).clear();
}

void TestSettingsStore::roundTrip_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");

    QTest::newRow("bool true") << QVariant(true) << "true";
    QTest::newRow("bool false") << QVariant(false) << "false";
    QTest::newRow("int") << QVariant(12) << "12";
    QTest::newRow("double") << QVariant(2.5) << "2.5";
    QTest::newRow("text") << QVariant(QStringLiteral("关键词")) << "关键词";
    QTest::newRow("lines") << QVariant(QStringLiteral("手机\n电脑\n")) << "手机\n电脑\n";
    QTest::newRow("empty text") << QVariant(QString("")) << "";
    QTest::newRow("slashes in value") << QVariant(QStringLiteral("a/b\\c=d;e")) << "a/b\\c=d;e";
}

void TestSettingsStore::roundTrip()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);

    writeSetting(7, "edt_cinum", value);
    const QVariant read = readSetting(7, "edt_cinum");
    QVERIFY(read.isValid());
    // Kept as text, not as bytes or JSON.
    QCOMPARE(read.type(), QVariant::String);
    QCOMPARE(read.toString(), text);
    if (value.type() == QVariant::Bool)
        QCOMPARE(read.toBool(), value.toBool());
}

void TestSettingsStore::missingKeyIsInvalid()
{
    QVERIFY(!readSetting(7, "chk_yuan").isValid());
    writeSetting(7, "edt_thread", "5");
    QVERIFY(!readSetting(7, "chk_yuan").isValid());
}

void TestSettingsStore::laterWriteWins()
{
    writeSetting(7, "edt_shendu", 2);
    writeSetting(7, "edt_shendu", "3");
    QCOMPARE(readSetting(7, "edt_shendu").toString(), QStringLiteral("3"));
    writeSetting(7, "edt_shendu", "");
    QCOMPARE(readSetting(7, "edt_shendu").toString(), QString());
}

void TestSettingsStore::valueWithoutTextFormIsStoredAsJson()
{
    const QVariantMap map{{"depth", 2}, {"sites", QStringList{"a", "b"}}};
    writeSetting(7, "mm_ci", map);
    const QVariant read = readSetting(7, "mm_ci");
    QCOMPARE(read.type(), QVariant::ByteArray);
    const QByteArray json = read.toByteArray();
    QCOMPARE(json, QJsonDocument::fromVariant(map).toJson(QJsonDocument::Indented));
    QVERIFY(json.contains("\n    \"depth\": 2"));
}

void TestSettingsStore::productNumberSelectsStore()
{
    writeSetting(7, "edt_cinum", "100");
    QVERIFY(!readSetting(8, "edt_cinum").isValid());
    QCOMPARE(readSetting(7, "edt_cinum").toString(), QStringLiteral("100"));

    const QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    QVERIFY(!configHome.isEmpty());
    QCOMPARE(settingsFilePath(7), QDir(configHome).filePath("Vellmark/S7.conf"));
    QCOMPARE(settingsFilePath(8), QDir(configHome).filePath("Vellmark/S8.conf"));
}

void TestSettingsStore::anotherProcessSeesTheValue()
{
    writeSetting(7, "edt_thread", 12);
    writeSetting(7, "chk_yuan", true);

    QProcess reader;
    reader.start(LEXIFOLD_SYSTEM_PYTHON,
                 {"-c",
                  "import configparser, sys\n"
                  "c = configparser.ConfigParser(interpolation=None)\n"
                  "c.read(sys.argv[1])\n"
                  "print(c['General']['edt_thread'] + ' ' + c['General']['chk_yuan'])\n",
                  settingsFilePath(7)});
    QVERIFY(reader.waitForFinished(30000));
    QCOMPARE(reader.exitCode(), 0);
    QCOMPARE(reader.readAllStandardOutput().trimmed(), QByteArray("12 true"));
}

// Several values in one write land exactly as one write each would leave
// them, JSON form and later-wins included, beside what was there before.
void TestSettingsStore::batchWritesEveryValue()
{
    writeSetting(7, "edt_cinum", "100");
    const QVariantMap map{{"depth", 2}};
    QVERIFY(writeSettings(7, {{"edt_thread", 12},
                              {"chk_yuan", true},
                              {"mm_ci", QStringLiteral("手机\n电脑")},
                              {"wg_map", map},
                              {"edt_thread", "13"}}));
    QCOMPARE(readSetting(7, "edt_cinum").toString(), QStringLiteral("100"));
    QCOMPARE(readSetting(7, "edt_thread").toString(), QStringLiteral("13"));
    QCOMPARE(readSetting(7, "chk_yuan").toString(), QStringLiteral("true"));
    QCOMPARE(readSetting(7, "mm_ci").toString(), QStringLiteral("手机\n电脑"));
    QCOMPARE(readSetting(7, "wg_map").toByteArray(),
             QJsonDocument::fromVariant(map).toJson(QJsonDocument::Indented));
    QVERIFY(!readSetting(8, "edt_thread").isValid());
}

// A folder where the store's file should be: both kinds of write say so.
void TestSettingsStore::unwritableStoreIsReported()
{
    const QString path = settingsFilePath(9);
    QFile::remove(path);
    QVERIFY(QDir().mkpath(path));
    QVERIFY(!writeSetting(9, "edt_cinum", "1"));
    QVERIFY(!writeSettings(9, {{"edt_cinum", "1"}, {"edt_thread", "2"}}));
    QVERIFY(QDir(path).removeRecursively());
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"

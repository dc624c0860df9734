/*
 * Checks the settings store by writing values and reading them back from real files, one file per
 * product number. Values go in either through writeSetting and writeSettings or as raw bytes
 * through writeByHand, and come back through readSetting, storedSettingKeys or a separate Python
 * process. The tests share the files of products 7 and 8, which init empties before each test.
 * Product 9 stands apart: its path is turned into a folder, and the test using it cleans up
 * itself. XDG_CONFIG_HOME must be set, since the expected paths are built from it.
 */
#include "enginetable.h"
#include "settingsstore.h"

#include <QtTest>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSettings>

class TestSettingsStore : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before each test function and again before each data row; it is not run
    // as a test of its own.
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
    void handTypedKeyIsRead_data();
    void handTypedKeyIsRead();
    void documentedExampleIsRead();
    void writeReplacesTheHandTypedValue();
    void handTypedKeySurvivesOtherWrites();
    void storedKeysAreGivenAsTyped();
};

namespace {

// Replaces the store's file with bytes written as a user would in an editor.
bool writeByHand(int productNumber, const QByteArray &bytes)
{
    // Opening with WriteOnly drops the former content, so the caller passes the whole file, the
    // [General] line included. The folder is made first because open does not create it. The file
    // closes on return, which puts the bytes on disk before the caller's next read.
    QFile file(settingsFilePath(productNumber));
    if (!QDir().mkpath(QFileInfo(file).absolutePath()) || !file.open(QIODevice::WriteOnly))
        return false;
    return file.write(bytes) == bytes.size();
}

} // namespace

void TestSettingsStore::init()
{
    // The organisation and "S" plus the number lead to the same file that settingsFilePath names,
    // such as Vellmark/S7.conf. Each QSettings is a temporary, so the cleared state is written out
    // as it is destroyed, before the test body starts. A test that uses another product number has
    // to clean up after itself.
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
    // The empty string must come back as a valid value; roundTrip checks isValid, which is what
    // tells it from a key that was never written.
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
    // The stored form is the word "true" or "false", and QVariant turns the text "false" into
    // false, so callers can keep using toBool on what they read.
    if (value.type() == QVariant::Bool)
        QCOMPARE(read.toBool(), value.toBool());
}

void TestSettingsStore::missingKeyIsInvalid()
{
    QVERIFY(!readSetting(7, "chk_yuan").isValid());
    // The second look runs with a file that holds another key, so a missing key is told apart both
    // in an empty store and in a filled one.
    writeSetting(7, "edt_thread", "5");
    QVERIFY(!readSetting(7, "chk_yuan").isValid());
}

void TestSettingsStore::laterWriteWins()
{
    writeSetting(7, "edt_shendu", 2);
    writeSetting(7, "edt_shendu", "3");
    QCOMPARE(readSetting(7, "edt_shendu").toString(), QStringLiteral("3"));
    // Writing an empty string replaces the 3 rather than leaving it in place. QString() compares
    // equal to "", so this line checks emptiness, not validity.
    writeSetting(7, "edt_shendu", "");
    QCOMPARE(readSetting(7, "edt_shendu").toString(), QString());
}

void TestSettingsStore::valueWithoutTextFormIsStoredAsJson()
{
    const QVariantMap map{{"depth", 2}, {"sites", QStringList{"a", "b"}}};
    writeSetting(7, "mm_ci", map);
    const QVariant read = readSetting(7, "mm_ci");
    // The type tells the two stored forms apart: JSON comes back as a byte array, plain text as a
    // string, as roundTrip requires.
    QCOMPARE(read.type(), QVariant::ByteArray);
    const QByteArray json = read.toByteArray();
    QCOMPARE(json, QJsonDocument::fromVariant(map).toJson(QJsonDocument::Indented));
    // Pins the layout itself: each member on its own line, four spaces in. Compact JSON would hold
    // the same data but fail here.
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

    // Reads the file with a parser that knows nothing of Qt, so the value must really be on disk
    // once writeSetting returns. Interpolation is off because configparser would otherwise give
    // percent signs a meaning of their own. A missing key raises an error in Python and shows up
    // as a non-zero exit code.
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
    // edt_thread is given twice, 12 and then "13", so the order of the list counts and 13 must
    // remain. edt_cinum is not in the batch and has to keep its 100.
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
    // A file left at this path would make mkpath fail, so it is removed first. The result of
    // remove is ignored: usually there is nothing to remove, and a folder left by an aborted run
    // serves just as well.
    const QString path = settingsFilePath(9);
    QFile::remove(path);
    QVERIFY(QDir().mkpath(path));
    QVERIFY(!writeSetting(9, "edt_cinum", "1"));
    QVERIFY(!writeSettings(9, {{"edt_cinum", "1"}, {"edt_thread", "2"}}));
    QVERIFY(QDir(path).removeRecursively());
}

// Every source key of docs/source-settings.md, typed into the file in UTF-8
// as the table shows it, under [General], with its documented value.
void TestSettingsStore::handTypedKeyIsRead_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    for (const auto &setting : engineSettingDefaults())
        QTest::newRow(qPrintable(setting.first)) << setting.first << setting.second;
    QTest::newRow("ascii") << QStringLiteral("duckduckGo.host") << QStringLiteral("http://127.0.0.1:9");
}

void TestSettingsStore::handTypedKeyIsRead()
{
    QFETCH(QString, key);
    QFETCH(QString, value);
    // edt_thread stands in front as an ordinary neighbour, to show that a key typed in UTF-8 does
    // not disturb reading the others.
    QVERIFY(writeByHand(7, "[General]\nedt_thread=4\n" + key.toUtf8() + '=' + value.toUtf8() + '\n'));
    const QVariant read = readSetting(7, key);
    QVERIFY2(read.isValid(), qPrintable(key));
    QCOMPARE(read.toString(), value);
    QCOMPARE(readSetting(7, "edt_thread").toString(), QStringLiteral("4"));
}

// The example block of the document, copied into the file as it stands.
void TestSettingsStore::documentedExampleIsRead()
{
    QFile doc(QStringLiteral(LEXIFOLD_TESTS_DIR "/../docs/source-settings.md"));
    QVERIFY(doc.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(doc.readAll());
    const int start = text.indexOf(QStringLiteral("```ini\n"));
    QVERIFY(start >= 0);
    // The 7 is the length of the opening fence with its line break. With start at 100 and end at
    // 160, the block is the 53 characters from 107 on.
    const int end = text.indexOf(QStringLiteral("```"), start + 7);
    QVERIFY(end > start);
    const QString block = text.mid(start + 7, end - start - 7);
    QVERIFY(block.startsWith(QStringLiteral("[General]\n")));
    QVERIFY(writeByHand(7, block.toUtf8()));

    int checked = 0;
    for (const QString &line : block.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // Splits at the first equals sign, so a value may contain more of them. Section lines,
        // lines starting with a semicolon and lines without an equals sign are skipped.
        const int equals = line.indexOf(QLatin1Char('='));
        if (line.startsWith(QLatin1Char('[')) || line.startsWith(QLatin1Char(';')) || equals < 0)
            continue;
        QCOMPARE(readSetting(7, line.left(equals)).toString(), line.mid(equals + 1));
        ++checked;
    }
    // Guards against a loop that compared nothing, for example when the example block has come to
    // hold nothing but comments.
    QVERIFY(checked >= 2);
}

// A write through the store wins over the hand-typed value it replaces,
// also when the program reads the key again later.
void TestSettingsStore::writeReplacesTheHandTypedValue()
{
    // The escapes are the UTF-8 bytes of 百度. The dot ends the last one; a hex digit standing there
    // would be taken into the escape.
    QVERIFY(writeByHand(7, "[General]\n\xe7\x99\xbe\xe5\xba\xa6.host=http://typed:1\n"));
    QCOMPARE(readSetting(7, QStringLiteral("百度.host")).toString(), QStringLiteral("http://typed:1"));
    QVERIFY(writeSetting(7, QStringLiteral("百度.host"), QStringLiteral("http://written:2")));
    QCOMPARE(readSetting(7, QStringLiteral("百度.host")).toString(), QStringLiteral("http://written:2"));
    // Saving an unrelated key must not bring the typed value back.
    QVERIFY(writeSettings(7, {{QStringLiteral("edt_cinum"), 5}}));
    QCOMPARE(readSetting(7, QStringLiteral("百度.host")).toString(), QStringLiteral("http://written:2"));
}

// The program rewrites the whole file when it saves its inputs; a key typed
// by hand still reads as typed afterwards.
void TestSettingsStore::handTypedKeySurvivesOtherWrites()
{
    QVERIFY(writeByHand(7, "[General]\n\xe6\x90\x9c\xe7\x8b\x97.host=http://typed:1\n"));
    QVERIFY(writeSettings(7, {{QStringLiteral("edt_cinum"), 5}, {QStringLiteral("mm_ci"), QStringLiteral("甲")}}));
    QCOMPARE(readSetting(7, QStringLiteral("搜狗.host")).toString(), QStringLiteral("http://typed:1"));
    // Exactly one entry: the rewrite may change how the key is spelled in the file, but must not
    // make it show up twice.
    QCOMPARE(storedSettingKeys(7).count(QStringLiteral("搜狗.host")), 1);
}

void TestSettingsStore::storedKeysAreGivenAsTyped()
{
    // 必应.host is there both as Qt writes it and as typed: it counts once.
    QVERIFY(writeByHand(7, "[General]\n\xe7\x99\xbe\xe5\xba\xa6.hots=x\nedt_thread=4\ncaf\xc3\xa9=1\n"
                           "%U5FC5%U5E94.host=http://h:1\n\xe5\xbf\x85\xe5\xba\x94.host=http://h:2\n"));
    QStringList keys = storedSettingKeys(7);
    keys.sort();
    // 百度.hots is no known source key and is still listed, so unknown names are not filtered out.
    // In café the é lies below U+0100, where Qt's own escape has two hex digits instead of the
    // four used for Chinese characters.
    QStringList expected{QStringLiteral("百度.hots"), QStringLiteral("edt_thread"), QStringLiteral("café"),
                         QStringLiteral("必应.host")};
    expected.sort();
    QCOMPARE(keys, expected);
    // With both spellings present the read gives the typed one, h:2, which here also stands later
    // in the file.
    QCOMPARE(readSetting(7, QStringLiteral("必应.host")).toString(), QStringLiteral("http://h:2"));
}

QTEST_GUILESS_MAIN(TestSettingsStore)
#include "tst_settingsstore.moc"

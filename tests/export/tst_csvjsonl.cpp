/*
 * Checks the CSV and JSON Lines writers of a KeywordStore against exact bytes, and against parsers
 * that share no code with them. A test fills its own store, exports it to a buffer, a file or a
 * device that runs full, then compares the output and the counts in ExportResult. Direct changes
 * to a store are made under its wordLock, and that lock must be free again before an export
 * starts, because the exports wait for it. Expected rows follow the store's key order, so seeds
 * and found words come out mixed.
 */
#include "csvexport.h"
#include "jsonlexport.h"
#include "storefixture.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Unlike the pairs in FoundWords, which fillStore puts on layer 2, an entry here picks its own
// layer, and its parent may differ from its root.
struct Found
{
    QString word;
    int layer;
    QString parent;
    QString root;
};

// Takes wordLock itself, so a caller must not already hold it: std::mutex is not recursive.
// Resetting first puts the seeds in as layer 1 rows with empty parent and root; the found words
// then go in with exactly the fields given. The lock is released on return, which lets the caller
// export straight away.
void fillLayered(KeywordStore &store, const QStringList &seeds, const QVector<Found> &found)
{
    std::lock_guard<std::mutex> guard(store.wordLock);
    store.reset(seeds);
    for (const Found &item : found) {
        // A fresh record for each item, so no field carries over from the one before.
        tWord record;
        record.layer = item.layer;
        record.parent = item.parent;
        record.root = item.root;
        store.insertFound(item.word, record);
    }
}

// In UTF-16 this is the pair D83D DE00, in UTF-8 four bytes. It serves as the valid pair that must
// survive wherever lone halves are dropped.
const QString kSmile = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600, beyond the BMP

// The words every whole-export case writes: quoting and escaping trouble in
// words, parents and roots alike.
void fillTroublesome(KeywordStore &store)
{
    // Three seeds and five found words give eight rows. The null string is a real key here and
    // must get a row of its own, and layers 0 and 3 show that the layer is written as stored. One
    // parent is itself a found word with a line break, so quoting is needed beyond the word
    // column.
    fillLayered(store, {QString::fromUtf8("自行车"), QStringLiteral("a,b"), QString()},
                {{QString::fromUtf8("自行车\"架\""), 2, QString::fromUtf8("自行车"), QString::fromUtf8("自行车")},
                 {QStringLiteral("line\nbreak"), 3, QStringLiteral("a,b"), QStringLiteral("a,b")},
                 {QStringLiteral("cr\r\nlf"), 2, QStringLiteral("line\nbreak"), QStringLiteral("a,b")},
                 {kSmile + QStringLiteral("x"), 2, QString(), QString()},
                 {QStringLiteral(" spaced "), 0, QString(), QString()}});
}

} // namespace

// Each test builds its own store and output, so the order in which they run does not matter.
class CsvJsonlTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a test with the slot of the same name plus _data and runs the test once for
    // each row that slot adds. Rename both together, or QFETCH finds no data.
    void csvFieldQuoting_data();
    void csvFieldQuoting();
    void csvWholeExport();
    void csvReadBackByPython();
    void formulaCellsGuarded_data();
    void formulaCellsGuarded();
    void jsonLinesKeepFormulaCellsExact();
    void jsonStringEscaping_data();
    void jsonStringEscaping();
    void jsonLinesWholeExport();
    void loneSurrogatesLeftOutAndCounted();
    void emptyStore();
    void deviceFailureReported_data();
    void deviceFailureReported();
    void readsUnderWordLock_data();
    void readsUnderWordLock();
    void fileReplacedOnlyWhenWritten_data();
    void fileReplacedOnlyWhenWritten();
    void evidenceColumnsReadBack();
};

// A field is quoted only if it holds a comma, a quote, a carriage return or a line feed, and
// quotes inside it are doubled. Spaces and tabs do not cause quoting.
void CsvJsonlTest::csvFieldQuoting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << QStringLiteral("bike") << QStringLiteral("bike");
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("chinese") << QString::fromUtf8("自行车") << QString::fromUtf8("自行车");
    QTest::newRow("beyond the BMP") << kSmile << kSmile;
    QTest::newRow("spaces stay unquoted") << QStringLiteral(" a b ") << QStringLiteral(" a b ");
    QTest::newRow("comma") << QStringLiteral("a,b") << QStringLiteral("\"a,b\"");
    QTest::newRow("quote doubled") << QStringLiteral("say \"hi\"")
                                   << QStringLiteral("\"say \"\"hi\"\"\"");
    // Four quotes come out: the opening one, the doubled pair for the single character, and the
    // closing one.
    QTest::newRow("only a quote") << QStringLiteral("\"") << QStringLiteral("\"\"\"\"");
    QTest::newRow("line feed") << QStringLiteral("a\nb") << QStringLiteral("\"a\nb\"");
    QTest::newRow("carriage return") << QStringLiteral("a\rb") << QStringLiteral("\"a\rb\"");
    QTest::newRow("tab left alone") << QStringLiteral("a\tb") << QStringLiteral("a\tb");
}

void CsvJsonlTest::csvFieldQuoting()
{
    QFETCH(QString, text);
    QFETCH(QString, field);
    QCOMPARE(csvField(text), field);
}

void CsvJsonlTest::csvWholeExport()
{
    KeywordStore store;
    fillTroublesome(store);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const ExportResult result = writeCsv(buffer, store);
    QVERIFY2(result.ok, qPrintable(result.error));
    // The whole surrogate pair in the store must not count as a cut; only unpaired halves do.
    QCOMPARE(result.cellsCut, 0);
    // Key order is UTF-16 code-unit order: the empty seed first, the word
    // beyond the BMP (a high surrogate) after the Chinese ones.
    // No reply carried these words: no sources, no position, no score.
    const QByteArray expected =
        "word,layer,parent,root,sources,best_position,replies,score\r\n"
        ",1,,,,,0,0.000000\r\n"
        " spaced ,0,,,,,0,0.000000\r\n"
        "\"a,b\",1,,,,,0,0.000000\r\n"
        "\"cr\r\nlf\",2,\"line\nbreak\",\"a,b\",,,0,0.000000\r\n"
        "\"line\nbreak\",3,\"a,b\",\"a,b\",,,0,0.000000\r\n"
        + QString::fromUtf8("自行车,1,,,,,0,0.000000\r\n"
                            "\"自行车\"\"架\"\"\",2,自行车,自行车,,,0,0.000000\r\n").toUtf8()
        + kSmile.toUtf8() + "x,2,,,,,0,0.000000\r\n";
    // Rows end in CR LF whatever the platform, while line breaks inside quoted fields stay as
    // stored: the bare LF in one word is not turned into CR LF.
    QCOMPARE(buffer.data(), expected);
}

// An independent reader must give back every field exactly.
void CsvJsonlTest::csvReadBackByPython()
{
    KeywordStore store;
    fillTroublesome(store);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("words.csv"));
    const ExportResult result = exportCsvToFile(path, store);
    QVERIFY2(result.ok, qPrintable(result.error));

    QProcess reader;
    // Both LEXIFOLD macros must expand to string literals, since they are pasted into
    // QStringLiteral and joined to the script path at compile time.
    reader.start(QStringLiteral(LEXIFOLD_SYSTEM_PYTHON),
                 {QStringLiteral(LEXIFOLD_TESTS_DIR "/e2e/read_csv.py"), path});
    QVERIFY(reader.waitForFinished(30000));
    QVERIFY2(reader.exitCode() == 0, reader.readAllStandardError().constData());
    const QJsonArray records = QJsonDocument::fromJson(reader.readAllStandardOutput()).array();

    // CSV carries no types, so the reader returns text for every field and even layer and replies
    // are compared as strings.
    QJsonArray expected{QJsonArray{"word", "layer", "parent", "root", "sources", "best_position",
                                   "replies", "score"}};
    for (const StoredWordRow &row : storedWordRows(store))
        expected.append(QJsonArray{row.word, QString::number(row.layer), row.parent, row.root,
                                   QString(), QString(), "0", "0.000000"});
    // The header, three seeds and five found words. The expected rows come from storedWordRows, so
    // this fixed number catches rows that are missing from both sides.
    QCOMPARE(records.size(), 9);
    QCOMPARE(records, expected);
}

void CsvJsonlTest::formulaCellsGuarded_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("guarded"); // the field as written by default
    QTest::newRow("equals") << QStringLiteral("=cmd|' /C calc'!A0")
                            << QByteArray("'=cmd|' /C calc'!A0");
    QTest::newRow("plus") << QStringLiteral("+1") << QByteArray("'+1");
    QTest::newRow("minus") << QStringLiteral("-2+3") << QByteArray("'-2+3");
    QTest::newRow("at") << QStringLiteral("@SUM(A1)") << QByteArray("'@SUM(A1)");
    QTest::newRow("tab") << QStringLiteral("\tx") << QByteArray("'\tx");
    // The apostrophe is added before quoting and so lands inside the quotes. In front of the
    // opening quote it would stop a CSV reader from seeing a quoted field.
    QTest::newRow("carriage return, then quoted") << QStringLiteral("\r=x")
                                                  << QByteArray("\"'\r=x\"");
    QTest::newRow("comma, then quoted") << QStringLiteral("=a,b") << QByteArray("\"'=a,b\"");
    QTest::newRow("quote, then quoted") << QStringLiteral("=\"x\"")
                                        << QByteArray("\"'=\"\"x\"\"\"");
    QTest::newRow("sign later left alone") << QStringLiteral("a=b") << QByteArray("a=b");
    QTest::newRow("space first left alone") << QStringLiteral(" =x") << QByteArray(" =x");
    // A leading line feed is not one of the guarded signs, but it still makes the field quoted.
    QTest::newRow("line feed first left alone") << QStringLiteral("\n=x")
                                                << QByteArray("\"\n=x\"");
    // Only the ASCII sign counts: U+FF1D looks similar but is another character.
    QTest::newRow("full-width equals left alone") << QString::fromUtf8("＝x")
                                                  << QByteArray("＝x");
    QTest::newRow("empty") << QString() << QByteArray();
}

// A spreadsheet runs a cell that begins with one of these signs as a
// formula; a leading apostrophe makes it text. Words, parents and roots
// alike; --csv-raw (CsvCells::Raw) writes them as stored.
void CsvJsonlTest::formulaCellsGuarded()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, guarded);
    KeywordStore store;
    // The text goes in three times, as a seed and as parent and root of "w", so a guarded text
    // must give a cellsGuarded of 3 although only two rows are written.
    fillLayered(store, {text}, {{QStringLiteral("w"), 2, text, text}});
    const auto document = [&text](const QByteArray &field) {
        const QByteArray seedLine = field + ",1,,,,,0,0.000000\r\n";
        const QByteArray wordLine = "w,2," + field + "," + field + ",,,0,0.000000\r\n";
        // Row order depends on the stored text, not on the guarded field. "=x" sorts before "w"
        // and puts the seed first; full-width U+FF1D sorts after "w" and puts it second.
        return "word,layer,parent,root,sources,best_position,replies,score\r\n"
               + (text < QLatin1String("w") ? seedLine + wordLine : wordLine + seedLine);
    };
    // A data row counts as a formula when its expected field differs from plain quoting. For
    // "=a,b" the two differ by the apostrophe; for "a=b" they are equal, so no guard is expected.
    const bool isFormula = guarded != csvField(text).toUtf8();

    QBuffer byDefault;
    byDefault.open(QIODevice::WriteOnly);
    ExportResult result = writeCsv(byDefault, store);
    QVERIFY(result.ok);
    QCOMPARE(byDefault.data(), document(guarded));
    QCOMPARE(result.cellsGuarded, isFormula ? 3 : 0);
    QCOMPARE(result.cellsCut, 0);

    QBuffer raw;
    raw.open(QIODevice::WriteOnly);
    result = writeCsv(raw, store, CsvCells::Raw);
    QVERIFY(result.ok);
    QCOMPARE(raw.data(), document(csvField(text).toUtf8()));
    QCOMPARE(result.cellsGuarded, 0);
    // The predicate must agree with what the default export guarded, so the two cannot drift
    // apart.
    QCOMPARE(looksLikeFormula(text), isFormula);
}

// JSON Lines is read by programs, not spreadsheets: every word exact.
void CsvJsonlTest::jsonLinesKeepFormulaCellsExact()
{
    const QStringList words{"=cmd", "+1", "-1", "@x", "\tt", "\rr"};
    KeywordStore store;
    fillLayered(store, words, {});
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(writeJsonLines(buffer, store).ok);
    QStringList read;
    // Splitting on line feeds is sound because a line feed inside a word is written as an escape.
    // The piece after the last line feed is empty and is skipped.
    for (const QByteArray &line : buffer.data().split('\n'))
        if (!line.isEmpty())
            read.append(QJsonDocument::fromJson(line).object().value("word").toString());
    QStringList expected = words;
    // Sorting by code unit gives the store's key order: tab, carriage return, plus, minus, equals,
    // at.
    expected.sort();
    QCOMPARE(read, expected);
}

void CsvJsonlTest::jsonStringEscaping_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("literal");
    QTest::newRow("plain") << QStringLiteral("bike") << QByteArray("\"bike\"");
    QTest::newRow("empty") << QString() << QByteArray("\"\"");
    QTest::newRow("chinese as UTF-8") << QString::fromUtf8("自行车")
                                      << QByteArray("\"自行车\"");
    QTest::newRow("beyond the BMP as four UTF-8 bytes")
        << kSmile << QByteArray("\"\xF0\x9F\x98\x80\"");
    QTest::newRow("quote and backslash") << QStringLiteral("a\"b\\c")
                                         << QByteArray("\"a\\\"b\\\\c\"");
    QTest::newRow("slash left alone") << QStringLiteral("a/b") << QByteArray("\"a/b\"");
    QTest::newRow("short escapes") << QStringLiteral("\b\f\n\r\t")
                                   << QByteArray("\"\\b\\f\\n\\r\\t\"");
    QTest::newRow("other controls")
        << (QString(QChar(0)) + QChar(0x01) + QChar(0x1B) + QChar(0x1F))
        << QByteArray("\"\\u0000\\u0001\\u001b\\u001f\"");
    // JSON demands escapes only for controls below 0x20, so 0x7F passes through.
    QTest::newRow("delete stays raw") << QString(QChar(0x7F)) << QByteArray("\"\x7F\"");
    // JSON allows these two raw, but some readers split lines at them, which would break one
    // record into two.
    QTest::newRow("line and paragraph separators")
        << (QString(QChar(0x2028)) + QChar(0x2029)) << QByteArray("\"\\u2028\\u2029\"");
}

void CsvJsonlTest::jsonStringEscaping()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, literal);
    bool changed = false;
    QCOMPARE(jsonString(text, &changed), literal);
    QVERIFY(!changed);
    // A JSON parser reads the text back unchanged.
    const QJsonDocument parsed = QJsonDocument::fromJson("[" + literal + "]");
    QVERIFY(parsed.isArray());
    QCOMPARE(parsed.array().at(0).toString(), text);
}

void CsvJsonlTest::jsonLinesWholeExport()
{
    KeywordStore store;
    fillTroublesome(store);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    const ExportResult result = writeJsonLines(buffer, store);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.cellsCut, 0);

    const QByteArray bytes = buffer.data();
    QVERIFY(bytes.endsWith('\n'));
    // The final line feed is dropped first, otherwise split would return an extra empty line and
    // the count would not match the rows.
    const QList<QByteArray> lines = bytes.left(bytes.size() - 1).split('\n');
    const QVector<StoredWordRow> rows = storedWordRows(store);
    // Checked before the loop, which indexes both lists with the same i.
    QCOMPARE(lines.size(), rows.size());
    for (int i = 0; i < rows.size(); ++i) {
        QJsonParseError error;
        const QJsonDocument line = QJsonDocument::fromJson(lines.at(i), &error);
        QVERIFY2(error.error == QJsonParseError::NoError, lines.at(i).constData());
        const QJsonObject object = line.object();
        // All eight members are present even for a word without evidence.
        QCOMPARE(object.size(), 8);
        QCOMPARE(object.value("word").toString(), rows.at(i).word);
        // The fallback of -1 keeps a missing or non-numeric layer from passing as the real layer 0
        // of " spaced ".
        QCOMPARE(object.value("layer").toInt(-1), rows.at(i).layer);
        QCOMPARE(object.value("parent").toString(), rows.at(i).parent);
        QCOMPARE(object.value("root").toString(), rows.at(i).root);
    }
    // Keys in a fixed order, no spaces.
    QCOMPARE(lines.at(4), QByteArray("{\"word\":\"line\\nbreak\",\"layer\":3,\"parent\":\"a,b\","
                                     "\"root\":\"a,b\",\"sources\":\"\",\"best_position\":null,"
                                     "\"replies\":0,\"score\":0.000000}"));
}

// UTF-8 has no form for half a surrogate pair: it is left out, and each row
// that held one counts once.
void CsvJsonlTest::loneSurrogatesLeftOutAndCounted()
{
    KeywordStore store;
    // D800 is a high half followed by "b" instead of a low half, and DC00 is a low half with no
    // high half before it.
    const QString halfWord = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    const QString halfRoot = QStringLiteral("r") + QChar(0xDC00);
    // The parent ends in DC00 D801, a low half before a high one, which is no pair, so both are
    // dropped and "r" remains.
    fillLayered(store, {halfRoot, kSmile},
                {{halfWord, 2, halfRoot + QChar(0xD801), halfRoot}, {QStringLiteral("ok"), 2, kSmile, kSmile}});

    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    ExportResult result = writeCsv(csv, store);
    QVERIFY(result.ok);
    // Rows are counted, not characters or cells: the row of halfWord loses halves in word, parent
    // and root yet adds one, and the halfRoot seed adds the other.
    QCOMPARE(result.cellsCut, 2);
    QCOMPARE(csv.data(), QByteArray("word,layer,parent,root,sources,best_position,replies,score\r\n"
                                    "ab,2,r,r,,,0,0.000000\r\nok,2,")
                             + kSmile.toUtf8() + "," + kSmile.toUtf8()
                             + ",,,0,0.000000\r\nr,1,,,,,0,0.000000\r\n" + kSmile.toUtf8()
                             + ",1,,,,,0,0.000000\r\n");

    QBuffer jsonl;
    jsonl.open(QIODevice::WriteOnly);
    result = writeJsonLines(jsonl, store);
    QVERIFY(result.ok);
    QCOMPARE(result.cellsCut, 2);
    QVERIFY(jsonl.data().startsWith("{\"word\":\"ab\",\"layer\":2,\"parent\":\"r\",\"root\":\"r\","));
    // A lone half must not slip through as an escape either.
    QVERIFY(!jsonl.data().contains("\\ud8"));
    QVERIFY(!jsonl.data().contains("\\udc"));

    bool changed = false;
    QCOMPARE(jsonString(halfWord, &changed), QByteArray("\"ab\""));
    QVERIFY(changed);
}

void CsvJsonlTest::emptyStore()
{
    // The CSV header is written even without words; JSON Lines has no header, so its output is
    // zero bytes.
    KeywordStore store;
    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    QVERIFY(writeCsv(csv, store).ok);
    QCOMPARE(csv.data(), QByteArray("word,layer,parent,root,sources,best_position,replies,score\r\n"));
    QBuffer jsonl;
    jsonl.open(QIODevice::WriteOnly);
    QVERIFY(writeJsonLines(jsonl, store).ok);
    QCOMPARE(jsonl.data(), QByteArray());
}

void CsvJsonlTest::deviceFailureReported_data()
{
    QTest::addColumn<bool>("json");
    QTest::addColumn<qint64>("capacity");
    QTest::newRow("csv, nothing fits") << false << qint64(0);
    // 1 << 20 plus 1000 is 1049576 bytes. The first block must fit within that and the next must
    // not. If the writers' blocks grow past it, the first is refused too and the check on
    // written() fails.
    QTest::newRow("csv, second block refused") << false << qint64((1 << 20) + 1000);
    QTest::newRow("jsonl, nothing fits") << true << qint64(0);
    QTest::newRow("jsonl, second block refused") << true << qint64((1 << 20) + 1000);
}

void CsvJsonlTest::deviceFailureReported()
{
    QFETCH(bool, json);
    QFETCH(qint64, capacity);
    // Enough words for more than one block of writes.
    QStringList seeds;
    // Six padded digits make every seed 18 characters. A CSV row is then 37 bytes and the 60000
    // rows 2220000 bytes, about twice the larger capacity; JSON lines are longer still.
    for (int i = 0; i < 60000; ++i)
        seeds.append(QStringLiteral("seed number %1").arg(i, 6, 10, QLatin1Char('0')));
    KeywordStore store;
    fillLayered(store, seeds, {});
    RecordingDevice device(capacity);
    device.open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    const ExportResult result = json ? writeJsonLines(device, store) : writeCsv(device, store);
    QVERIFY(!result.ok);
    // With room for one block, the first block went in and the second failed.
    QCOMPARE(device.written() > 0, capacity > 0);
    // The reason set by the device itself must reach the caller.
    QVERIFY2(result.error.contains(QStringLiteral("disk full")), qPrintable(result.error));

    // QIODevice refuses a write on a device opened only for reading, so here the export fails
    // without the device's own write code being reached.
    QBuffer readOnly;
    readOnly.open(QIODevice::ReadOnly);
    const ExportResult refused = json ? writeJsonLines(readOnly, store) : writeCsv(readOnly, store);
    QVERIFY(!refused.ok);
    QVERIFY(!refused.error.isEmpty());
}

void CsvJsonlTest::readsUnderWordLock_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("csv") << false;
    QTest::newRow("jsonl") << true;
}

void CsvJsonlTest::readsUnderWordLock()
{
    QFETCH(bool, json);
    KeywordStore store;
    fillStore(store, {"a"}, {});
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    // The fixture holds the lock for 150 ms while the export runs on a second thread. It joins
    // that thread before returning, so the captured references stay valid and the buffer can be
    // read afterwards.
    const bool early = finishesWhileLocked(store, "late", [&] {
        json ? writeJsonLines(buffer, store) : writeCsv(buffer, store);
    });
    QVERIFY2(!early, "the export read the store while another thread held wordLock");
    // "late" is added just before the lock is let go, so finding it shows that the rows were read
    // after the lock was obtained, not copied earlier.
    QVERIFY(buffer.data().contains("late"));
}

void CsvJsonlTest::fileReplacedOnlyWhenWritten_data()
{
    QTest::addColumn<bool>("json");
    QTest::newRow("csv") << false;
    QTest::newRow("jsonl") << true;
}

void CsvJsonlTest::fileReplacedOnlyWhenWritten()
{
    QFETCH(bool, json);
    const auto exportTo = [json](const QString &path, const KeywordStore &store) {
        return json ? exportJsonLinesToFile(path, store) : exportCsvToFile(path, store);
    };
    QTemporaryDir dir;
    // The non-ASCII name also checks that the path reaches the file system intact.
    const QString path = dir.filePath(QString::fromUtf8("导出.out"));
    KeywordStore store;
    fillStore(store, {"one", "two", "three"}, {});
    QVERIFY(exportTo(path, store).ok);
    // The second export is shorter than the first, so leftover bytes of the old file would show in
    // the comparison.
    fillStore(store, {"z"}, {});
    ExportResult result = exportTo(path, store);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(readAll(path), json ? QByteArray("{\"word\":\"z\",\"layer\":1,\"parent\":\"\",\"root\":\"\","
                                              "\"sources\":\"\",\"best_position\":null,\"replies\":0,"
                                              "\"score\":0.000000}\n")
                                 : QByteArray("word,layer,parent,root,sources,best_position,replies,score\r\n"
                                              "z,1,,,,,0,0.000000\r\n"));
    // Hidden files are listed too, so a temporary file left beside the target would be found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QString::fromUtf8("导出.out")});

    // A path that cannot be written fails with a reason and leaves no file.
    result = exportTo(dir.filePath(QStringLiteral("missing/words.out")), store);
    QVERIFY(!result.ok);
    QVERIFY(!result.error.isEmpty());
    result = exportTo(QString(), store);
    QVERIFY(!result.ok);
    // Directories are included this time: the failed export must not have created "missing", and
    // the earlier file must still be there.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{QString::fromUtf8("导出.out")});
}

// The evidence follows the first four fields: sources by name in table
// order, the best position, the replies and the score. Read back with
// Python's csv and json modules.
void CsvJsonlTest::evidenceColumnsReadBack()
{
    KeywordStore store;
    fillLayered(store, {QStringLiteral("k")},
                {{QStringLiteral("ka"), 2, QStringLiteral("k"), QStringLiteral("k")},
                 {QStringLiteral("kb"), 2, QStringLiteral("k"), QStringLiteral("k")}});
    {
        // The inner block frees the lock before the exports below; keeping it to the end of the
        // test would make them wait forever.
        std::lock_guard<std::mutex> guard(store.wordLock);
        // addEvidence names a source by its index in this list: 0, 1 or 2.
        store.sourceNames = QStringList{QStringLiteral("百度"), QStringLiteral("搜狗"), QStringLiteral("必应")};
        const WordMap::Id a = store.words.findId(QStringLiteral("ka"));
        // Index 2 is recorded before index 0, yet the export must list index 0 first. The three
        // calls for "ka" give 3 replies and a best position of 2, the lowest of 3, 5 and 2.
        store.addEvidence(a, 2, 3, true);
        store.addEvidence(a, 0, 5, false);
        store.addEvidence(a, 0, 2, false); // a better place from the same source
        store.addEvidence(store.words.findId(QStringLiteral("k")), 1, 1, false);
    }
    QTemporaryDir dir;
    const QString csvPath = dir.filePath(QStringLiteral("words.csv"));
    const QString jsonPath = dir.filePath(QStringLiteral("words.jsonl"));
    QVERIFY(exportCsvToFile(csvPath, store).ok);
    QVERIFY(exportJsonLinesToFile(jsonPath, store).ok);

    // Output that is not JSON gives an empty array, so a reader that fails to run shows up in the
    // comparisons; its error text is logged as a warning.
    const auto read = [](const QString &script, const QString &path) {
        QProcess reader;
        reader.start(QStringLiteral(LEXIFOLD_SYSTEM_PYTHON), {QStringLiteral(LEXIFOLD_TESTS_DIR) + script, path});
        reader.waitForFinished(30000);
        if (reader.exitCode() != 0)
            qWarning() << reader.readAllStandardError();
        return QJsonDocument::fromJson(reader.readAllStandardOutput()).array();
    };
    // Each source adds 1 / (60 + its best position): index 2 at place 3 gives 1/63, index 0 at
    // place 2 gives 1/62. The sum is written as 0.032002. The poorer place 5 adds nothing.
    const QString scoreA = QString::number(1.0 / 63 + 1.0 / 62, 'f', 6);
    const QJsonArray records = read(QStringLiteral("/e2e/read_csv.py"), csvPath);
    QCOMPARE(records, (QJsonArray{
                          QJsonArray{"word", "layer", "parent", "root", "sources", "best_position", "replies", "score"},
                          QJsonArray{"k", "1", "", "", "搜狗", "1", "1", QString::number(1.0 / 61, 'f', 6)},
                          QJsonArray{"ka", "2", "k", "k", "百度|必应", "2", "3", scoreA},
                          QJsonArray{"kb", "2", "k", "k", "", "", "0", "0.000000"}}));

    // Each object arrives as an array of key and value pairs, so the position of a key can be
    // checked; QJsonObject would lose the written order.
    const QJsonArray objects = read(QStringLiteral("/export/read_jsonl.py"), jsonPath);
    QCOMPARE(objects.size(), 3);
    const QJsonArray a = objects.at(1).toArray();
    QCOMPARE(a.size(), 8);
    QCOMPARE(a.at(4).toArray(), (QJsonArray{"sources", "百度|必应"}));
    QCOMPARE(a.at(5).toArray(), (QJsonArray{"best_position", 2}));
    QCOMPARE(a.at(6).toArray(), (QJsonArray{"replies", 3}));
    QCOMPARE(a.at(7).toArray().at(0).toString(), QStringLiteral("score"));
    // The file holds six decimals, so the value read may be off by up to half a unit in the last
    // place.
    QVERIFY(qAbs(a.at(7).toArray().at(1).toDouble() - (1.0 / 63 + 1.0 / 62)) < 5e-7);
    const QJsonArray b = objects.at(2).toArray();
    // A word without evidence has null here, where CSV leaves the field empty.
    QCOMPARE(b.at(5).toArray(), (QJsonArray{"best_position", QJsonValue::Null}));
    QCOMPARE(b.at(7).toArray(), (QJsonArray{"score", 0}));
}

// Runs without a GUI application, so no display is needed. The moc include after it is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(CsvJsonlTest)
#include "tst_csvjsonl.moc"

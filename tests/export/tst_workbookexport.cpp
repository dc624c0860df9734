/*
 * Checks the text helpers fitCellText and cellSafeText on their own, then writeWorkbook as a
 * whole. The workbook tests write rows into a temporary directory, let readWorkbook run a Python
 * script over the file, and compare the cell strings it returns with the expected ones, mostly
 * derived from the rows by expectedCells. Both sides use the form row,column,type,value, so one
 * list comparison covers position, type and content. The result must agree with the file: cellsCut
 * counts the cells whose text was changed. The failure tests look at the directory instead, where
 * the earlier content must be untouched and nothing may be added.
 */
#include "workbookexport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Test columns are stored by meta-type, so these types must be declared before addColumn or QFETCH
// uses them.
Q_DECLARE_METATYPE(SeedRow)
Q_DECLARE_METATYPE(QVector<SeedRow>)

namespace {

// An empty problem means the read worked. The tests check it before looking at the cells, since a
// failed read leaves both lists empty.
struct ReadBack
{
    QStringList sheets;
    QStringList cells; // "row,column,type,value" per non-empty cell
    QString problem;   // why the file could not be read
};

// Reads the workbook with openpyxl, a reader that shares nothing with ours.
ReadBack readWorkbook(const QString &path)
{
    ReadBack result;
    QProcess reader;
    reader.start(LEXIFOLD_SYSTEM_PYTHON,
                 {QStringLiteral(LEXIFOLD_TESTS_DIR "/export/read_xlsx.py"), path});
    // waitForFinished is false when the interpreter cannot start or runs past 60 seconds.
    // errorString is added because stderr is empty when the process did not start.
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0) {
        result.problem = QString::fromUtf8(reader.readAllStandardError()) + reader.errorString();
        return result;
    }
    const QJsonObject json = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
    for (const QJsonValue &name : json.value("sheets").toArray())
        result.sheets << name.toString();
    for (const QJsonValue &cell : json.value("cells").toArray()) {
        const QJsonArray c = cell.toArray();
        // toVariant turns a numeric value into text as well, so the type field is what tells the
        // text 1 from the number 1.
        result.cells << QString("%1,%2,%3,%4").arg(c[0].toInt()).arg(c[1].toInt())
                            .arg(c[2].toString(), c[3].toVariant().toString());
    }
    return result;
}

// The cells the rows should give: text cells, empty texts left out.
QStringList expectedCells(const QVector<SeedRow> &rows)
{
    // Sheet rows count from 1, hence r + 1 below. A row keeps its number even when a cell is
    // empty: {a, a1}, {c, empty}, {d, d1} gives 1,1 and 1,2, then 2,1, then 3,1 and 3,2.
    QStringList cells;
    for (int r = 0; r < rows.size(); ++r) {
        if (!rows[r].seed.isEmpty())
            cells << QString("%1,1,s,%2").arg(r + 1).arg(rows[r].seed);
        if (!rows[r].words.isEmpty())
            cells << QString("%1,2,s,%2").arg(r + 1).arg(rows[r].words);
    }
    return cells;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file from comparing equal to an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

QStringList entries(const QString &dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
}

// A list of numbered words just over the cell limit.
QString longList()
{
    QStringList words;
    // Starts at -1 because n words have n - 1 commas: after the first word, 关键词0, it is -1 + 4 + 1
    // = 4, the joined size. The loop ends with a text more than 100 units over the limit.
    int length = -1;
    for (int i = 0; length <= kMaxCellChars + 100; ++i) {
        words << QString("关键词%1").arg(i);
        length += words.last().size() + 1;
    }
    return words.join(',');
}

} // namespace

class WorkbookExportTest : public QObject
{
    Q_OBJECT

private slots:
    void fitCellText_data();
    void fitCellText();
    void cellSafeText_data();
    void cellSafeText();
    void unwritableCharactersNeverWipeACell_data();
    void unwritableCharactersNeverWipeACell();
    void cutAndStrippedCellCountsOnce();
    void readsBackAsWritten_data();
    void readsBackAsWritten();
    void secondExportKeepsNothingOfFirst();
    void longCellIsCutAtWordBoundary();
    void badPathFails_data();
    void badPathFails();
    void failedWriteKeepsOldFile_data();
    void failedWriteKeepsOldFile();
};

void WorkbookExportTest::fitCellText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("short") << QString("a,b") << QString("a,b");
    const QString atLimit(kMaxCellChars, 'x');
    QTest::newRow("exactly the limit") << atLimit << atLimit;
    // Comma at the limit index: the prefix before it is exactly the limit.
    const QString commaAtLimit = QString(kMaxCellChars, 'x') + ",y";
    QTest::newRow("comma right after the limit") << commaAtLimit << QString(kMaxCellChars, 'x');
    // The x run, the comma and ab fill the limit exactly, so the next comma sits at the limit
    // index: ab stays and cd goes.
    const QString lastFits = QString(kMaxCellChars - 3, 'x') + ",ab,cd";
    QTest::newRow("last word dropped") << lastFits << QString(kMaxCellChars - 3, 'x') + ",ab";
    QTest::newRow("no comma: hard cut") << QString(kMaxCellChars + 5, 'x') << QString(kMaxCellChars, 'x');
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two code units
    // The high half is the last unit within the limit and the low half the first beyond it. A
    // plain cut would keep half a character, so the result is one unit short of the limit.
    const QString split = QString(kMaxCellChars - 1, 'x') + pair + "z";
    QTest::newRow("no split surrogate pair") << split << QString(kMaxCellChars - 1, 'x');
}

void WorkbookExportTest::fitCellText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The slot has the same name as the function under test and hides it; without :: the call
    // would mean the slot.
    QCOMPARE(::fitCellText(text), expected);
}

void WorkbookExportTest::cellSafeText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    const QChar nul(0);
    const QChar high(0xD83D);
    const QChar low(0xDE00);
    QTest::newRow("plain") << QString("手机,a b") << QString("手机,a b");
    QTest::newRow("zero") << QString("a") + nul + "b" << QString("ab");
    QTest::newRow("zero first") << QString(nul) + "a,b" << QString("a,b");
    // XML 1.0, which carries the sheet text, allows only tab, line feed and carriage return below
    // U+0020. The units 8, B and C lie right beside those.
    QTest::newRow("other C0 controls")
        << QString("a") + QChar(1) + QChar(8) + QChar(0xB) + QChar(0xC) + QChar(0x1F) + "b"
        << QString("ab");
    QTest::newRow("tab, line feed, carriage return kept") << QString("a\tb\nc\rd")
                                                          << QString("a\tb\nc\rd");
    QTest::newRow("DEL and C1 kept") << QString("a") + QChar(0x7F) + QChar(0x85) + "b"
                                     << QString("a") + QChar(0x7F) + QChar(0x85) + "b";
    QTest::newRow("FFFE and FFFF") << QString("a") + QChar(0xFFFE) + QChar(0xFFFF) + "b"
                                   << QString("ab");
    QTest::newRow("FFFD kept") << QString("a") + QChar(0xFFFD) << QString("a") + QChar(0xFFFD);
    QTest::newRow("pair kept") << QString("a") + high + low << QString("a") + high + low;
    QTest::newRow("high at end") << QString("a") + high << QString("a");
    QTest::newRow("low first") << QString(low) + "a" << QString("a");
    QTest::newRow("pair the wrong way round") << QString("a") + low + high + "b" << QString("ab");
    // The first high half is followed by another high, so it goes; the second has its low half and
    // stays.
    QTest::newRow("two highs then a low") << QString(high) + high + low << QString(high) + low;
    QTest::newRow("empty") << QString() << QString();
}

void WorkbookExportTest::cellSafeText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(::cellSafeText(text), expected);
}

void WorkbookExportTest::unwritableCharactersNeverWipeACell_data()
{
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("expectedSeed");
    QTest::addColumn<QString>("expectedWords");
    // Counts changed cells, not removed characters: the row with a zero in both seed and list
    // gives 2.
    QTest::addColumn<int>("cut");

    // U+0000 sorts before every other character, so such a word comes first
    // in its list; the library used to read the list as an empty C string.
    QTest::newRow("zero in the first word") << QString("手机") << QString(QChar(0)) + "a,手机壳,手机套"
                                            << QString("手机") << QString("a,手机壳,手机套") << 1;
    QTest::newRow("zero inside a word") << QString("a") << QString("a1,a") + QChar(0) + "2,a3"
                                        << QString("a") << QString("a1,a2,a3") << 1;
    QTest::newRow("U+0001") << QString("a") << QString("a") + QChar(1) + "1,a2" << QString("a")
                            << QString("a1,a2") << 1;
    QTest::newRow("FFFF would make the file unreadable")
        << QString("a") << QString("a") + QChar(0xFFFF) + "1" << QString("a") << QString("a1") << 1;
    QTest::newRow("lone surrogate") << QString("a") << QString("a") + QChar(0xD800) + "1,a2"
                                    << QString("a") << QString("a1,a2") << 1;
    QTest::newRow("zero in the seed too") << QString("s") + QChar(0) + "x"
                                          << QString(QChar(0)) + "sx1" << QString("sx")
                                          << QString("sx1") << 2;
    // The cell ends up empty and is absent from the read-back, yet it still counts, as its text
    // was lost.
    QTest::newRow("nothing writable left") << QString("a") << QString(QChar(0)) << QString("a")
                                           << QString() << 1;
}

// Read back by openpyxl: the cell holds the text without the characters
// the format cannot carry, and the result counts the cell.
void WorkbookExportTest::unwritableCharactersNeverWipeACell()
{
    QFETCH(QString, seed);
    QFETCH(QString, words);
    QFETCH(QString, expectedSeed);
    QFETCH(QString, expectedWords);
    QFETCH(int, cut);

    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    // The row under test stands between two plain ones, so damage to a neighbour or a shift of
    // rows shows up.
    const QVector<SeedRow> rows{{"first", "f1,f2"}, {seed, words}, {"last", "l1"}};
    const ExportResult result = writeWorkbook(path, rows);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.cellsCut, cut);

    const ReadBack book = readWorkbook(path);
    QVERIFY2(book.problem.isEmpty(), qPrintable(book.problem));
    QCOMPARE(book.cells, expectedCells({{"first", "f1,f2"}, {expectedSeed, expectedWords},
                                        {"last", "l1"}}));
}

void WorkbookExportTest::cutAndStrippedCellCountsOnce()
{
    const QString list = longList();
    QTemporaryDir dir;
    const QString path = dir.filePath("long.xlsx");
    // This cell is both stripped and cut, but may add only 1 to cellsCut. The expected text is the
    // cut of list without the zero, so the zero may not use up a unit of the limit.
    const QString stripped = QString(QChar(0)) + list;
    const ExportResult result = writeWorkbook(path, {{"关键词", stripped}, {"b", "b1"}});
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.cellsCut, 1);

    const ReadBack book = readWorkbook(path);
    QVERIFY2(book.problem.isEmpty(), qPrintable(book.problem));
    QCOMPARE(book.cells.size(), 4);
    QCOMPARE(book.cells[1], QStringLiteral("1,2,s,") + ::fitCellText(list));
    QCOMPARE(book.cells[3], QStringLiteral("2,2,s,b1"));
}

void WorkbookExportTest::readsBackAsWritten_data()
{
    QTest::addColumn<QVector<SeedRow>>("rows");
    QTest::newRow("two seeds") << QVector<SeedRow>{{"a", "a1,a2"}, {"b", "b1"}};
    QTest::newRow("chinese") << QVector<SeedRow>{{"手机", "手机 价格,手机壳"}, {"电脑", "电脑桌"}};
    QTest::newRow("empty list cell") << QVector<SeedRow>{{"a", "a1"}, {"c", ""}, {"d", "d1"}};
    // Read as numbers, 007 would come back as 7 and 1e5 as 100000.
    QTest::newRow("numbers stay text") << QVector<SeedRow>{{"007", "1,2"}, {"3.5", "1e5"}};
    // The leading = must not make the cell a formula, and < and & have to be escaped in the XML to
    // come back unchanged.
    QTest::newRow("markup stays text") << QVector<SeedRow>{{"<b>&amp;", "=SUM(A1),\"q\""}};
    QTest::newRow("no rows") << QVector<SeedRow>{};
}

void WorkbookExportTest::readsBackAsWritten()
{
    QFETCH(QVector<SeedRow>, rows);
    QTemporaryDir dir;
    const QString path = dir.filePath("导出表格.xlsx");
    const ExportResult result = writeWorkbook(path, rows);
    QVERIFY2(result.ok, qPrintable(result.error));
    QVERIFY(result.error.isEmpty());
    QCOMPARE(result.cellsCut, 0);
    const ReadBack book = readWorkbook(path);
    QVERIFY2(book.problem.isEmpty(), qPrintable(book.problem));
    // With no rows the cell list is empty anyway; the sheet count shows that a real workbook was
    // read.
    QCOMPARE(book.sheets.size(), 1);
    QCOMPARE(book.cells, expectedCells(rows));
    QCOMPARE(entries(dir.path()), QStringList{"导出表格.xlsx"});
}

void WorkbookExportTest::secondExportKeepsNothingOfFirst()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    QVERIFY(writeWorkbook(path, {{"a", "a1"}, {"b", "b1"}, {"c", "c1"}}).ok);
    const QVector<SeedRow> second{{"z", ""}};
    const ExportResult result = writeWorkbook(path, second);
    QVERIFY2(result.ok, qPrintable(result.error));
    const ReadBack book = readWorkbook(path);
    QVERIFY2(book.problem.isEmpty(), qPrintable(book.problem));
    QCOMPARE(book.cells, QStringList{"1,1,s,z"});
}

void WorkbookExportTest::longCellIsCutAtWordBoundary()
{
    const QString list = longList();
    // Checks the test's own input: a list within the limit would not be cut and would prove
    // nothing.
    QVERIFY(list.size() > kMaxCellChars);
    QTemporaryDir dir;
    const QString path = dir.filePath("long.xlsx");
    const ExportResult result = writeWorkbook(path, {{"关键词", list}});
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.cellsCut, 1);

    const ReadBack book = readWorkbook(path);
    QVERIFY2(book.problem.isEmpty(), qPrintable(book.problem));
    QCOMPARE(book.cells.size(), 2);
    const QString prefix = QStringLiteral("1,2,s,");
    QVERIFY(book.cells[1].startsWith(prefix));
    const QString cell = book.cells[1].mid(prefix.size());
    QVERIFY(cell.size() <= kMaxCellChars);
    // The last partial word is only a few units long, so a cut at the nearest boundary stays
    // within 20 of the limit; dropping far more fails here.
    QVERIFY(cell.size() > kMaxCellChars - 20);
    // The added comma proves that the last word is whole: a cell ending in 关键词12 where the list
    // has 关键词123 is a prefix too, but no comma follows it there.
    QVERIFY(list.startsWith(cell + ","));
}

void WorkbookExportTest::badPathFails_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::newRow("empty path") << QString();
    QTest::newRow("missing directory") << QString("missing/book.xlsx");
    QTest::newRow("parent is a file") << QString("plain/book.xlsx");
}

void WorkbookExportTest::badPathFails()
{
    QFETCH(QString, relativePath);
    QTemporaryDir dir;
    {
        QFile plain(dir.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("keep");
    }
    const QString path = relativePath.isEmpty() ? QString() : dir.filePath(relativePath);
    const ExportResult result = writeWorkbook(path, {{"a", "a1"}});
    QVERIFY(!result.ok);
    QVERIFY(!result.error.isEmpty());
    QCOMPARE(entries(dir.path()), QStringList{"plain"});
    QCOMPARE(readAll(dir.filePath("plain")), QByteArray("keep"));
}

void WorkbookExportTest::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<SeedRow>("lastRow");
    // Each row leaves one cell non-empty, so the refusal is tested once in column 1 and once in
    // column 2.
    QTest::newRow("seed cell refused") << SeedRow{"too far", ""};
    QTest::newRow("list cell refused") << SeedRow{"", "x"};
}

// A sheet ends at row 1,048,576; a cell beyond it makes the library refuse
// it, and the file already at the path must survive that.
void WorkbookExportTest::failedWriteKeepsOldFile()
{
    QFETCH(SeedRow, lastRow);
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    {
        // The inner scope closes the file, so the old content is on disk before the export runs.
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous export");
    }
    // Default rows have empty texts and give no cells. The last index, 1,048,576, is sheet row
    // 1,048,577, one past the end, so the refused cell is the only one with text.
    QVector<SeedRow> rows(1048577);
    rows.last() = lastRow;
    const ExportResult result = writeWorkbook(path, rows);
    QVERIFY(!result.ok);
    QVERIFY(!result.error.isEmpty());
    QCOMPARE(readAll(path), QByteArray("previous export"));
    // A half-written file left beside the old one would fail this.
    QCOMPARE(entries(dir.path()), QStringList{"book.xlsx"});
}

QTEST_GUILESS_MAIN(WorkbookExportTest)
#include "tst_workbookexport.moc"

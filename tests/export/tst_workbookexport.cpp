#include "workbookexport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

Q_DECLARE_METATYPE(SeedRow)
Q_DECLARE_METATYPE(QVector<SeedRow>)

namespace {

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
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0) {
        result.problem = QString::fromUtf8(reader.readAllStandardError()) + reader.errorString();
        return result;
    }
    const QJsonObject json = QJsonDocument::fromJson(reader.readAllStandardOutput()).object();
    for (const QJsonValue &name : json.value("sheets").toArray())
        result.sheets << name.toString();
    for (const QJsonValue &cell : json.value("cells").toArray()) {
        const QJsonArray c = cell.toArray();
        result.cells << QString("%1,%2,%3,%4").arg(c[0].toInt()).arg(c[1].toInt())
                            .arg(c[2].toString(), c[3].toVariant().toString());
    }
    return result;
}

// The cells the rows should give: text cells, empty texts left out.
QStringList expectedCells(const QVector<SeedRow> &rows)
{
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
    const QString lastFits = QString(kMaxCellChars - 3, 'x') + ",ab,cd";
    QTest::newRow("last word dropped") << lastFits << QString(kMaxCellChars - 3, 'x') + ",ab";
    QTest::newRow("no comma: hard cut") << QString(kMaxCellChars + 5, 'x') << QString(kMaxCellChars, 'x');
    const QString pair = QString::fromUtf8("\xF0\x9F\x98\x80"); // one character, two code units
    const QString split = QString(kMaxCellChars - 1, 'x') + pair + "z";
    QTest::newRow("no split surrogate pair") << split << QString(kMaxCellChars - 1, 'x');
}

void WorkbookExportTest::fitCellText()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(::fitCellText(text), expected);
}

void WorkbookExportTest::readsBackAsWritten_data()
{
    QTest::addColumn<QVector<SeedRow>>("rows");
    QTest::newRow("two seeds") << QVector<SeedRow>{{"a", "a1,a2"}, {"b", "b1"}};
    QTest::newRow("chinese") << QVector<SeedRow>{{"手机", "手机 价格,手机壳"}, {"电脑", "电脑桌"}};
    QTest::newRow("empty list cell") << QVector<SeedRow>{{"a", "a1"}, {"c", ""}, {"d", "d1"}};
    QTest::newRow("numbers stay text") << QVector<SeedRow>{{"007", "1,2"}, {"3.5", "1e5"}};
    QTest::newRow("markup stays text") << QVector<SeedRow>{{"<b>&amp;", "=SUM(A1),\"q\""}};
    QTest::newRow("no rows") << QVector<SeedRow>{};
}

void WorkbookExportTest::readsBackAsWritten()
{
    QFETCH(QVector<SeedRow>, rows);
    QTemporaryDir dir;
    const QString path = dir.filePath("导出表格.xlsx");
    QString error;
    int truncated = -1;
    QVERIFY2(writeWorkbook(path, rows, &error, &truncated), qPrintable(error));
    QCOMPARE(truncated, 0);
    const ReadBack book = readWorkbook(path);
    QVERIFY2(book.problem.isEmpty(), qPrintable(book.problem));
    QCOMPARE(book.sheets.size(), 1);
    QCOMPARE(book.cells, expectedCells(rows));
    QCOMPARE(entries(dir.path()), QStringList{"导出表格.xlsx"});
}

void WorkbookExportTest::secondExportKeepsNothingOfFirst()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("book.xlsx");
    QVERIFY(writeWorkbook(path, {{"a", "a1"}, {"b", "b1"}, {"c", "c1"}}, nullptr));
    const QVector<SeedRow> second{{"z", ""}};
    QString error;
    QVERIFY2(writeWorkbook(path, second, &error), qPrintable(error));
    const ReadBack book = readWorkbook(path);
    QVERIFY2(book.problem.isEmpty(), qPrintable(book.problem));
    QCOMPARE(book.cells, QStringList{"1,1,s,z"});
}

void WorkbookExportTest::longCellIsCutAtWordBoundary()
{
    const QString list = longList();
    QVERIFY(list.size() > kMaxCellChars);
    QTemporaryDir dir;
    const QString path = dir.filePath("long.xlsx");
    QString error;
    int truncated = 0;
    QVERIFY2(writeWorkbook(path, {{"关键词", list}}, &error, &truncated), qPrintable(error));
    QCOMPARE(truncated, 1);

    const ReadBack book = readWorkbook(path);
    QVERIFY2(book.problem.isEmpty(), qPrintable(book.problem));
    QCOMPARE(book.cells.size(), 2);
    const QString prefix = QStringLiteral("1,2,s,");
    QVERIFY(book.cells[1].startsWith(prefix));
    const QString cell = book.cells[1].mid(prefix.size());
    QVERIFY(cell.size() <= kMaxCellChars);
    QVERIFY(cell.size() > kMaxCellChars - 20);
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
    QString error;
    QVERIFY(!writeWorkbook(path, {{"a", "a1"}}, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(entries(dir.path()), QStringList{"plain"});
    QCOMPARE(readAll(dir.filePath("plain")), QByteArray("keep"));
}

void WorkbookExportTest::failedWriteKeepsOldFile_data()
{
    QTest::addColumn<SeedRow>("lastRow");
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
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("previous export");
    }
    QVector<SeedRow> rows(1048577);
    rows.last() = lastRow;
    QString error;
    QVERIFY(!writeWorkbook(path, rows, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(readAll(path), QByteArray("previous export"));
    QCOMPARE(entries(dir.path()), QStringList{"book.xlsx"});
}

QTEST_GUILESS_MAIN(WorkbookExportTest)
#include "tst_workbookexport.moc"

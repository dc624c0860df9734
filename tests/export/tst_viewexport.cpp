// Exports of what a results view shows, read back by independent readers:
// Python's csv and json modules and openpyxl.
#include "csvexport.h"
#include "jsonlexport.h"
#include "keywordstore.h"
#include "viewexport.h"
#include "workbookexport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

namespace {

// One piece of evidence for a word: the index of a source in sourceNames, from 0, and the position
// of the word there, from 1.
struct Said
{
    int source;
    int position;
};

// Takes wordLock itself, and std::mutex cannot be locked twice by one thread, so callers must not
// hold it. The id filled in by insertFound ties the evidence to the word; an empty list adds a
// word without evidence.
WordMap::Id addWord(KeywordStore &store, const QString &word, int layer, const QString &parent,
                    const QString &root, const QVector<Said> &said)
{
    std::lock_guard<std::mutex> lock(store.wordLock);
    WordMap::Id id = WordMap::kNoText;
    store.insertFound(word, tWord{layer, parent, root, false}, &id);
    // The last argument is true for the first piece of evidence alone.
    for (int i = 0; i < said.size(); ++i)
        store.addEvidence(id, said[i].source, said[i].position, i == 0);
    return id;
}

// The texts are chosen to be awkward: the first three are prefixes of one another, and the last
// starts with "=" and contains a comma, which tests both the formula guard and the quoting in CSV.
const QString kSeed = QStringLiteral("自行车");
const QString kFrame = QStringLiteral("自行车架");
const QString kRack = QStringLiteral("自行车架子");
const QString kFormula = QStringLiteral("=危险,词");

// The view: three found words and a seed, in the view's own order, with
// a word of the store (钢管价格) and a seed (钢管) left out by its filter.
ViewRows fillView(KeywordStore &store, bool withNew)
{
    {
        // The inner block releases the lock before addWord asks for it. The order of the source
        // names fixes the indexes used below: 0 is 百度, 1 is 搜狗 and 2 is 必应.
        std::lock_guard<std::mutex> lock(store.wordLock);
        store.reset({kSeed, QStringLiteral("钢管")});
        store.sourceNames = QStringList{QStringLiteral("百度"), QStringLiteral("搜狗"), QStringLiteral("必应")};
    }
    const WordMap::Id frame = addWord(store, kFrame, 2, kSeed, kSeed, {{0, 1}, {2, 3}});
    const WordMap::Id formula = addWord(store, kFormula, 2, QStringLiteral("钢管"), QStringLiteral("钢管"), {{1, 2}});
    addWord(store, QStringLiteral("钢管价格"), 2, QStringLiteral("钢管"), QStringLiteral("钢管"), {});
    const WordMap::Id rack = addWord(store, kRack, 3, kFrame, kSeed, {{0, 2}, {1, 1}, {2, 1}});
    ViewRows rows;
    // Locked again to look up the seed and read the run's number. Both belong to the same state of
    // the store, and the rows are valid for that run alone.
    std::lock_guard<std::mutex> lock(store.wordLock);
    // This order is neither that of insertion nor that of the keys, so an export that sorted or
    // walked the store itself would fail.
    rows.ids = {rack, frame, formula, store.words.findId(kSeed)};
    rows.runId = store.runId();
    // Whether this function is set decides if the exports have the extra column. It answers true
    // for 自行车架 and 自行车架子, the two words that contain 架.
    if (withNew)
        rows.isNew = [](QStringView word) { return word.contains(u"架"); };
    return rows;
}

// A row as the readers should see it, with figures as text in the form CSV gives them. An empty
// best means that the word has no evidence, which each format shows in its own way.
struct Expected
{
    QString word;
    QString layer;
    QString parent;
    QString root;
    QString sources;
    QString best;
    QString replies;
    double score;
    bool isNew;
};

QVector<Expected> expectedRows()
{
    // The score adds 1 / (60 + position) over the evidence, and best is the smallest position.
    // 自行车架子 stands at 2, 1 and 1, which gives 1/62 + 2/61, about 0.048916, and best 1. The seed
    // has no evidence and so scores 0.
    return {{kRack, "3", kFrame, kSeed, "百度|搜狗|必应", "1", "3", 1.0 / 62 + 2.0 / 61, true},
            {kFrame, "2", kSeed, kSeed, "百度|必应", "1", "2", 1.0 / 61 + 1.0 / 63, true},
            {kFormula, "2", "钢管", "钢管", "搜狗", "2", "1", 1.0 / 62, false},
            {kSeed, "1", "", "", "", "", "0", 0.0, false}};
}

// Runs a Python script on the exported file and parses the JSON it prints. A reader that fails to
// start, takes over a minute or exits with an error fills problem, which callers check first.
// Output that is not JSON gives a null document and fails in the later comparisons.
QJsonDocument readBack(const QString &script, const QString &path, QString *problem)
{
    QProcess reader;
    reader.start(QStringLiteral(LEXIFOLD_SYSTEM_PYTHON), {QStringLiteral(LEXIFOLD_TESTS_DIR) + script, path});
    if (!reader.waitForFinished(60000) || reader.exitCode() != 0) {
        *problem = QString::fromUtf8(reader.readAllStandardError()) + reader.errorString();
        return QJsonDocument();
    }
    return QJsonDocument::fromJson(reader.readAllStandardOutput());
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // The marker keeps a missing file apart from an empty one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

// The read-back tests share one pattern: fillView builds the store and the rows, exportView writes
// them, a Python reader returns what it found and expectedRows says what that should be. Most take
// a withNew row to cover the table with and without its optional column.
class TestViewExport : public QObject
{
    Q_OBJECT

private slots:
    void formatByExtension_data();
    void formatByExtension();
    void textLines();
    void csvReadBack_data();
    void csvReadBack();
    void jsonLinesReadBack_data();
    void jsonLinesReadBack();
    void workbookReadBack_data();
    void workbookReadBack();
    void newRunKeepsTheOldFile_data();
    void newRunKeepsTheOldFile();
    void sheetHoldsAMillionRows();
};

void TestViewExport::formatByExtension_data()
{
    QTest::addColumn<QString>("path");
    // The enum travels as an int, so it needs no registration as a metatype to be used in the data
    // table.
    QTest::addColumn<int>("format");
    QTest::newRow("csv") << "/a/words.csv" << int(ViewFormat::Csv);
    QTest::newRow("CSV any case") << "/a/words.CSV" << int(ViewFormat::Csv);
    QTest::newRow("jsonl") << "words.jsonl" << int(ViewFormat::JsonLines);
    QTest::newRow("json") << "words.json" << int(ViewFormat::JsonLines);
    QTest::newRow("xlsx") << "结果.xlsx" << int(ViewFormat::Workbook);
    QTest::newRow("txt") << "words.txt" << int(ViewFormat::Text);
    // A name without an extension is exported as plain text.
    QTest::newRow("none") << "words" << int(ViewFormat::Text);
}

void TestViewExport::formatByExtension()
{
    QFETCH(QString, path);
    QFETCH(int, format);
    QCOMPARE(int(viewFormatOf(path)), format);
}

void TestViewExport::textLines()
{
    KeywordStore store;
    const ViewRows rows = fillView(store, false);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("view.txt"));
    const ExportResult result = exportView(path, ViewFormat::Text, store, rows);
    QVERIFY2(result.ok, qPrintable(result.error));
    // Plain text has no header and no quoting: the comma and the leading "=" of the third word
    // stay as they are, and the last line ends with a newline too.
    QCOMPARE(QString::fromUtf8(readAll(path)), QStringList({kRack, kFrame, kFormula, kSeed}).join('\n') + '\n');
}

void TestViewExport::csvReadBack_data()
{
    QTest::addColumn<bool>("withNew");
    QTest::newRow("view columns") << false;
    QTest::newRow("with the new-word column") << true;
}

void TestViewExport::csvReadBack()
{
    QFETCH(bool, withNew);
    KeywordStore store;
    const ViewRows rows = fillView(store, withNew);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("view.csv"));
    const ExportResult result = exportView(path, ViewFormat::Csv, store, rows);
    QVERIFY2(result.ok, qPrintable(result.error));
    // One cell in the view starts with "=", the word 危险 with its sign; its parent and root are
    // harmless text, so the count is exactly 1.
    QCOMPARE(result.cellsGuarded, 1);

    QString problem;
    const QJsonArray records = readBack(QStringLiteral("/e2e/read_csv.py"), path, &problem).array();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    QJsonArray header{"word", "layer", "parent", "root", "sources", "best_position", "replies", "score"};
    if (withNew)
        header.append("new");
    QCOMPARE(records.at(0).toArray(), header);
    const QVector<Expected> expected = expectedRows();
    // Record 0 is the header, so word i is found in record i + 1.
    QCOMPARE(records.size(), expected.size() + 1);
    for (int i = 0; i < expected.size(); ++i) {
        // Scores are compared as text with six decimals: 1/62 reads 0.016129 and the seed's 0
        // reads 0.000000.
        const Expected &e = expected[i];
        // A cell that a spreadsheet would run as a formula starts with "'".
        QJsonArray row{e.word == kFormula ? "'" + e.word : e.word, e.layer, e.parent, e.root,
                       e.sources, e.best, e.replies, QString::number(e.score, 'f', 6)};
        if (withNew)
            row.append(e.isNew ? "true" : "false");
        QCOMPARE(records.at(i + 1).toArray(), row);
    }
}

void TestViewExport::jsonLinesReadBack_data()
{
    QTest::addColumn<bool>("withNew");
    QTest::newRow("view columns") << false;
    QTest::newRow("with the new-word column") << true;
}

void TestViewExport::jsonLinesReadBack()
{
    QFETCH(bool, withNew);
    KeywordStore store;
    const ViewRows rows = fillView(store, withNew);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("view.jsonl"));
    const ExportResult result = exportView(path, ViewFormat::JsonLines, store, rows);
    QVERIFY2(result.ok, qPrintable(result.error));

    QString problem;
    const QJsonArray objects = readBack(QStringLiteral("/export/read_jsonl.py"), path, &problem).array();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QVector<Expected> expected = expectedRows();
    QCOMPARE(objects.size(), expected.size());
    for (int i = 0; i < expected.size(); ++i) {
        const Expected &e = expected[i];
        // The reader gives each object as a list of [key, value] pairs, because QJsonObject sorts
        // its keys and would hide the order in which they were written.
        const QJsonArray pairs = objects.at(i).toArray();
        QStringList keys;
        for (const QJsonValue &pair : pairs)
            keys << pair.toArray().at(0).toString();
        QStringList expectedKeys{"word", "layer", "parent", "root", "sources", "best_position", "replies", "score"};
        if (withNew)
            expectedKeys << "new";
        QCOMPARE(keys, expectedKeys);
        // Picks a value by its place, which is sound because the order of the keys has just been
        // compared.
        const auto value = [&pairs](int at) { return pairs.at(at).toArray().at(1); };
        QCOMPARE(value(0).toString(), e.word); // JSON needs no guard
        QCOMPARE(value(1).toInt(), e.layer.toInt());
        QCOMPARE(value(2).toString(), e.parent);
        QCOMPARE(value(3).toString(), e.root);
        QCOMPARE(value(4).toString(), e.sources);
        // A word without evidence has null as its best position, not 0, which could be taken for a
        // real position.
        if (e.best.isEmpty())
            QVERIFY(value(5).isNull());
        else
            QCOMPARE(value(5).toInt(), e.best.toInt());
        QCOMPARE(value(6).toInt(), e.replies.toInt());
        // Half a unit in the sixth decimal, so a score rounded to six places passes and one cut
        // shorter usually does not.
        QVERIFY2(qAbs(value(7).toDouble() - e.score) < 5e-7, qPrintable(QString::number(value(7).toDouble())));
        if (withNew)
            QCOMPARE(value(8).toBool(), e.isNew);
    }
}

void TestViewExport::workbookReadBack_data()
{
    QTest::addColumn<bool>("withNew");
    QTest::newRow("view columns") << false;
    QTest::newRow("with the new-word column") << true;
}

// One word per row under a bold, frozen header with filters on it;
// figures are numbers; columns fit their longest text.
void TestViewExport::workbookReadBack()
{
    QFETCH(bool, withNew);
    KeywordStore store;
    const ViewRows rows = fillView(store, withNew);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("结果.xlsx"));
    const ExportResult result = exportView(path, ViewFormat::Workbook, store, rows);
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.rowsLeftOut, 0);

    QString problem;
    const QJsonObject book = readBack(QStringLiteral("/export/read_xlsx.py"), path, &problem).object();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    const QStringList header = viewWorkbookHeader(withNew);
    QCOMPARE(header.size(), withNew ? 10 : 9);
    QCOMPARE(book.value("freeze").toString(), QStringLiteral("A2"));
    const QString lastColumn = QString(QChar('A' + header.size() - 1));
    // The filter covers the header and the words, so four rows give A1:I5, or A1:J5 with the extra
    // column.
    QCOMPARE(book.value("filter").toString(), QStringLiteral("A1:%1%2").arg(lastColumn).arg(rows.ids.size() + 1));

    // row -> column -> [type, value]
    QMap<int, QMap<int, QJsonArray>> cells;
    // The reader lists cells as [row, column, type, value], counting rows and columns from 1 as
    // the sheet does. Cells are kept by place so that an absent one can be told from an empty one.
    for (const QJsonValue &cell : book.value("cells").toArray()) {
        const QJsonArray c = cell.toArray();
        cells[c.at(0).toInt()][c.at(1).toInt()] = QJsonArray{c.at(2), c.at(3)};
    }
    for (int c = 0; c < header.size(); ++c)
        QCOMPARE(cells[1][c + 1], (QJsonArray{"s", header.at(c)}));
    const QVector<Expected> expected = expectedRows();
    // Compared before the loop, because operator[] on the map adds a row that is missing and would
    // make the count look right.
    QCOMPARE(cells.size(), expected.size() + 1);
    // The new-word column sits at 8 and pushes the sources and the replies after it one place to
    // the right.
    const int sourcesColumn = withNew ? 9 : 8;
    for (int i = 0; i < expected.size(); ++i) {
        const Expected &e = expected[i];
        const QMap<int, QJsonArray> &row = cells[i + 2];
        const auto text = [&row](int column) { return row.value(column).at(1).toString(); };
        // A figure stored as text gives -1, which no expected value equals, so digits that merely
        // look right do not pass.
        const auto number = [&row](int column) {
            return row.value(column).at(0).toString() == QLatin1String("n") ? row.value(column).at(1).toDouble() : -1.0;
        };
        QCOMPARE(text(1), e.word);
        QCOMPARE(text(2), e.layer == QLatin1String("1") ? e.word : e.root); // a seed is its own 原词
        // A seed has no parent, and its cell must be absent from the sheet, not filled with an
        // empty text.
        QCOMPARE(row.contains(3), !e.parent.isEmpty());
        QCOMPARE(text(3), e.parent);
        QCOMPARE(number(4), e.layer.toDouble());
        // The sheet also has the number of sources. It follows from the separators: 百度|搜狗|必应 has
        // two bars and so three sources, while an empty text has none and not one.
        QCOMPARE(number(5), double(e.sources.isEmpty() ? 0 : e.sources.count('|') + 1));
        QCOMPARE(row.contains(6), !e.best.isEmpty());
        if (!e.best.isEmpty())
            QCOMPARE(number(6), e.best.toDouble());
        QVERIFY(qAbs(number(7) - e.score) < 5e-7);
        if (withNew)
            QCOMPARE(text(8), e.isNew ? QStringLiteral("是") : QStringLiteral("否"));
        QCOMPARE(text(sourcesColumn), e.sources);
        QCOMPARE(number(sourcesColumn + 1), e.replies.toDouble());
    }
    // The word column fits 自行车架子 (five wide characters), the sources
    // column the longest list; a narrow column stays narrow.
    const QJsonObject widths = book.value("widths").toObject();
    // A wide character takes two columns of width, so five of them need at least 10.
    QVERIFY2(widths.value("A").toDouble() >= 10, qPrintable(QJsonDocument(widths).toJson()));
    const QString sourcesLetter = QString(QChar('A' + sourcesColumn - 1));
    QVERIFY(widths.value(sourcesLetter).toDouble() >= displayWidthOf(QStringLiteral("百度|搜狗|必应")));
    // Column D holds the layer, a single digit, and shows that widths are set column by column.
    QVERIFY(widths.value("D").toDouble() < widths.value("A").toDouble());
}

void TestViewExport::newRunKeepsTheOldFile_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("text") << int(ViewFormat::Text);
    QTest::newRow("csv") << int(ViewFormat::Csv);
    QTest::newRow("json lines") << int(ViewFormat::JsonLines);
    QTest::newRow("workbook") << int(ViewFormat::Workbook);
}

// Once a new run has started, the view's numbers name other words: the
// export refuses and the file of an earlier export stays as it was.
void TestViewExport::newRunKeepsTheOldFile()
{
    QFETCH(int, format);
    KeywordStore store;
    const ViewRows rows = fillView(store, false);
    QTemporaryDir dir;
    // The extension names no format, so the format passed to exportView has to decide.
    const QString path = dir.filePath(QStringLiteral("view.out"));
    QVERIFY(exportView(path, ViewFormat(format), store, rows).ok);
    const QByteArray before = readAll(path);
    {
        std::lock_guard<std::mutex> lock(store.wordLock);
        // reset starts another run while rows.runId keeps the number of the earlier one. With four
        // words in the store again, the refusal cannot come from the store being empty.
        store.reset({QStringLiteral("other"), QStringLiteral("words"), QStringLiteral("now"),
                     QStringLiteral("here")});
    }
    const ExportResult result = exportView(path, ViewFormat(format), store, rows);
    QVERIFY(!result.ok);
    // The exact text is compared, so that a failure with another cause, such as an unwritable
    // file, does not pass for the refusal.
    QCOMPARE(result.error, QStringLiteral("采集已重新开始，这些行已不在词库中"));
    QCOMPARE(readAll(path), before);
}

// A sheet holds 1,048,576 rows: the header and 1,048,575 words; the rest
// are counted, not written.
void TestViewExport::sheetHoldsAMillionRows()
{
    // Two rows beyond the height of a sheet. The header takes one row as well, so three words find
    // no place.
    const int rows = kMaxSheetRows + 2;
    WorkbookTable table;
    table.columns = {WorkbookColumn{QStringLiteral("n"), true, QString()}};
    // The table is not held in memory as a whole: the writer passes in take and is handed one
    // slice after another. The row count is captured by value, so the function does not depend on
    // the local variable.
    table.slices = [rows](const std::function<bool(const QVector<QStringList> &)> &take) {
        QVector<QStringList> slice;
        for (int r = 0; r < rows; ++r) {
            slice.append(QStringList{QString::number(r % 10)});
            // Slices of 65536 rows do not line up with the limit: 16 of them make 1,048,576 words,
            // one more than fits, and the second condition sends the last 2 in a slice of their
            // own.
            if (slice.size() == 65536 || r + 1 == rows) {
                // A writer that wants no more rows ends the walk early, and that counts as
                // success, hence true.
                if (!take(slice))
                    return true;
                slice.clear();
            }
        }
        return true;
    };
    QTemporaryDir dir;
    const ExportResult result = writeTableWorkbook(dir.filePath(QStringLiteral("big.xlsx")), table);
    QVERIFY2(result.ok, qPrintable(result.error));
    // One word left over from the sixteenth slice and two from the last: rows that arrive after
    // the sheet is full must be counted too.
    QCOMPARE(result.rowsLeftOut, 3);
}

QTEST_GUILESS_MAIN(TestViewExport)
#include "tst_viewexport.moc"

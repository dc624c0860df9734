/*
 * Writes the rows of a results view as text, CSV, JSON Lines or a workbook. exportView picks the
 * encoder; the line formats go through writeRows, the workbook through writeViewWorkbook, and both
 * draw their rows from viewSlices, which adds the new-word mark when rows.isNew is set. If the
 * store has moved on to another run, viewSlices returns false and the export fails with
 * kRunChanged.
 */
#include "viewexport.h"

#include "csvexport.h"
#include "filecommit.h"
#include "jsonlexport.h"
#include "keywordstore.h"
#include "workbookexport.h"

#include <QFileInfo>
#include <QIODevice>

using namespace exportio;

namespace {

const QString kRunChanged = QStringLiteral("采集已重新开始，这些行已不在词库中");

// The view's rows a slice at a time, with the new-word test applied
// outside the store's lock (it may take locks of its own). False when the
// store moved on to another run.
bool viewSlices(const KeywordStore &store, const ViewRows &rows,
                const std::function<bool(const QVector<StoredWordRow> &)> &take)
{
    if (!rows.isNew)
        return forEachListedWordSlice(store, rows.ids, rows.runId, take);
    return forEachListedWordSlice(store, rows.ids, rows.runId, [&](const QVector<StoredWordRow> &slice) {
        // The slice arrives const, so the marks go into a copy.
        QVector<StoredWordRow> marked = slice;
        for (StoredWordRow &row : marked)
            row.isNew = rows.isNew(row.word) ? 1 : 0;
        return take(marked);
    });
}

ExportResult writeRows(const QString &path, const KeywordStore &store, const ViewRows &rows,
                       const QByteArray &header, const WordRowEncoder &encode)
{
    return replaceFileWith(path, FileKind::Binary, [&](QIODevice &file) {
        bool current = true;
        ExportResult result = writeWordRows(
            file, header,
            [&](const auto &take) { current = viewSlices(store, rows, take); }, encode);
        // A run change may show only after rows were written; the failed result then keeps
        // replaceFileWith from replacing the old file. A write error keeps its own reason, as only
        // an ok result is overridden.
        if (result.ok && !current) {
            result.ok = false;
            result.error = kRunChanged;
        }
        return result;
    });
}

// The cells must follow the order of viewWorkbookHeader, as writeTableWorkbook matches them to
// columns by index alone.
QStringList workbookCells(const StoredWordRow &row, bool withNew)
{
    const bool chainTop = isChainTop(row.layer);
    // Sources are joined with '|': a|b|c has two separators and counts 3. The empty text needs its
    // own case, or it would count 1.
    const int sourceCount = row.sources.isEmpty() ? 0 : row.sources.count(QLatin1Char('|')) + 1;
    // A chain top is shown as its own root. A bestPosition of 0 or less becomes an empty text,
    // which leaves the cell blank.
    QStringList cells{row.word,
                      chainTop ? row.word : row.root,
                      row.parent,
                      QString::number(row.layer),
                      QString::number(sourceCount),
                      row.bestPosition > 0 ? QString::number(row.bestPosition) : QString(),
                      exportScoreText(row.score)};
    if (withNew)
        cells << (row.isNew == 1 ? QStringLiteral("是") : QStringLiteral("否"));
    cells << row.sources << QString::number(row.replies);
    return cells;
}

ExportResult writeViewWorkbook(const QString &path, const KeywordStore &store, const ViewRows &rows)
{
    const bool withNew = bool(rows.isNew);
    WorkbookTable table;
    for (const QString &title : viewWorkbookHeader(withNew)) {
        WorkbookColumn column;
        column.title = title;
        table.columns << column;
    }
    // 层, 来源数, 最高排名, 得分 and 回复数 are numbers.
    for (int c : {3, 4, 5, 6})
        table.columns[c].numeric = true;
    table.columns[6].numberFormat = QStringLiteral("0.0000");
    // Indexes 3 to 6 hold in both layouts because the new-word column comes after the score; 回复数
    // is at 8 without it and 9 with it, hence last().
    table.columns.last().numeric = true;
    table.unreadable = kRunChanged;
    // Called twice by writeTableWorkbook, so the run is checked and isNew asked again on the
    // second pass. Capturing by reference works because both calls end before this function
    // returns.
    table.slices = [&](const std::function<bool(const QVector<QStringList> &)> &take) {
        return viewSlices(store, rows, [&](const QVector<StoredWordRow> &slice) {
            QVector<QStringList> cells;
            cells.reserve(slice.size());
            for (const StoredWordRow &row : slice)
                cells.append(workbookCells(row, withNew));
            return take(cells);
        });
    };
    return writeTableWorkbook(path, table);
}

} // namespace

ViewFormat viewFormatOf(const QString &path)
{
    // suffix() is the part after the last dot: list.csv.txt is text, LIST.CSV is CSV.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("csv"))
        return ViewFormat::Csv;
    if (suffix == QLatin1String("jsonl") || suffix == QLatin1String("json"))
        return ViewFormat::JsonLines;
    if (suffix == QLatin1String("xlsx"))
        return ViewFormat::Workbook;
    return ViewFormat::Text;
}

QStringList viewWorkbookHeader(bool withNew)
{
    QStringList header{QStringLiteral("关键词"), QStringLiteral("原词"), QStringLiteral("上级"),
                       QStringLiteral("层"),     QStringLiteral("来源数"), QStringLiteral("最高排名"),
                       QStringLiteral("得分")};
    if (withNew)
        header << QStringLiteral("新词");
    header << QStringLiteral("来源") << QStringLiteral("回复数");
    return header;
}

ExportResult exportView(const QString &path, ViewFormat format, const KeywordStore &store,
                        const ViewRows &rows)
{
    const bool withNew = bool(rows.isNew);
    switch (format) {
    case ViewFormat::Text:
        return writeRows(path, store, rows, QByteArray(), [](const StoredWordRow &row, bool *changed) {
            return withoutLoneSurrogates(row.word, changed).toUtf8() + '\n';
        });
    case ViewFormat::Csv: {
        // The encoder is given the address of guarded, so the count is read only after writeRows
        // has returned.
        int guarded = 0;
        ExportResult result = writeRows(path, store, rows, csvHeader(withNew),
                                        csvRowEncoder(CsvCells::Guarded, withNew, &guarded));
        if (result.ok)
            result.cellsGuarded = guarded;
        return result;
    }
    case ViewFormat::JsonLines:
        return writeRows(path, store, rows, QByteArray(), jsonRowEncoder(withNew));
    case ViewFormat::Workbook:
        return writeViewWorkbook(path, store, rows);
    }
    return ExportResult{};
}

/*
 * Builds xlsx files with libxlsxwriter, either as seed and word-list rows or as a table with a
 * header. Both writers hand a fill callback to writeBuiltWorkbook, which opens the export target,
 * has the book built in a scratch folder, copies it into the target and commits last. Cell texts
 * other than header titles pass through writeTextCell, which drops unwritable characters, shortens
 * long texts and counts the cells it changed. writeTableWorkbook reads its source twice, because
 * the column widths, row count and filter range are settled before the cells are written.
 */
#include "workbookexport.h"

#include "filecommit.h"

#include <QFile>

#include <functional>
#include <QTemporaryDir>

#include <cerrno>

#include <xlsxwriter.h>

using namespace exportio;

namespace {

QString lxwReason(lxw_error code)
{
    return QString::fromUtf8(lxw_strerror(code));
}

// Characters a workbook cannot hold; see cellSafeText.
bool isUnwritable(const QChar *text, int i, int size)
{
    const ushort u = text[i].unicode();
    if (u < 0x20)
        return u != '\t' && u != '\n' && u != '\r';
    if (u == 0xFFFE || u == 0xFFFF)
        return true;
    // Pairs are judged by the neighbours in the original text: in high, high, low the first half
    // is dropped and the other two stay. A high half at the very end is dropped too.
    if (QChar::isHighSurrogate(u))
        return i + 1 >= size || !text[i + 1].isLowSurrogate();
    if (QChar::isLowSurrogate(u))
        return i == 0 || !text[i - 1].isHighSurrogate();
    return false;
}

// Writes one text cell; an empty text stays an empty cell.
lxw_error writeTextCell(lxw_worksheet *sheet, lxw_row_t row, lxw_col_t col,
                        const QString &text, int *cut)
{
    if (text.isEmpty())
        return LXW_NO_ERROR;
    // Unwritable characters go before the cut, so they do not use up the cell's limit. Both steps
    // can only shorten the text, which is why comparing sizes is enough to spot a change.
    const QString fitted = fitCellText(cellSafeText(text));
    if (fitted.size() != text.size())
        ++*cut;
    // A text of nothing but unwritable characters ends here: counted as cut, its cell left empty.
    if (fitted.isEmpty())
        return LXW_NO_ERROR;
    return worksheet_write_string(sheet, row, col, fitted.toUtf8().constData(), nullptr);
}

using SheetFiller = std::function<lxw_error(lxw_workbook *book, lxw_worksheet *sheet)>;

// Builds the workbook at a scratch path; libxlsxwriter creates its file
// itself, so it cannot write through QSaveFile directly. With
// constantMemory rows go to a file in scratchDir as they are written, in
// order, so a million rows never sit in memory.
bool buildWorkbookFile(const QString &scratchPath, const QString &scratchDir, bool constantMemory,
                       const SheetFiller &fill, QString *error)
{
    const QByteArray name = QFile::encodeName(scratchPath);
    const QByteArray tmpdir = QFile::encodeName(scratchDir);
    lxw_workbook_options options{};
    options.constant_memory = constantMemory ? LXW_TRUE : LXW_FALSE;
    options.tmpdir = const_cast<char *>(tmpdir.constData());
    lxw_workbook *book = workbook_new_opt(name.constData(), &options);
    if (!book) {
        setError(error, QStringLiteral("无法创建表格"));
        return false;
    }
    lxw_error failure = LXW_NO_ERROR;
    lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
    if (!sheet)
        failure = LXW_ERROR_MEMORY_MALLOC_FAILED;
    if (failure == LXW_NO_ERROR)
        failure = fill(book, sheet);
    // Closing also frees the workbook, so it happens after a failed write too.
    // The library's reasons name the step, not the cause; a failed file
    // operation leaves the cause (a full disk, say) in errno.
    errno = 0;
    const lxw_error closed = workbook_close(book);
    const int cause = errno;
    // The first failure wins: an error from filling the sheet is not replaced by a later one from
    // closing.
    if (failure == LXW_NO_ERROR)
        failure = closed;
    if (failure != LXW_NO_ERROR) {
        QString reason = lxwReason(failure);
        // errno was cleared just before the close, so it is quoted only if the close itself
        // failed.
        if (closed != LXW_NO_ERROR && cause != 0)
            reason += QStringLiteral("（%1）").arg(qt_error_string(cause));
        setError(error, QStringLiteral("写入表格失败：%1").arg(reason));
        return false;
    }
    return true;
}

bool copyInto(QFile &from, QIODevice &to, QString *error)
{
    char chunk[64 * 1024];
    for (;;) {
        const qint64 got = from.read(chunk, sizeof chunk);
        if (got < 0) {
            setError(error, QStringLiteral("读取临时文件失败：%1").arg(from.errorString()));
            return false;
        }
        if (got == 0)
            return true;
        if (!writeAll(to, chunk, got, error))
            return false;
    }
}

} // namespace

QString fitCellText(const QString &text)
{
    if (text.size() <= kMaxCellChars)
        return text;
    // The search starts at index 32767, one past the last unit that fits: a comma there still
    // leaves exactly 32767 characters. A comma at index 0 does not count, as cutting there would
    // leave nothing.
    const int comma = text.lastIndexOf(QLatin1Char(','), kMaxCellChars);
    if (comma > 0)
        return text.left(comma);
    int cut = kMaxCellChars;
    // If the last unit that fits is the first half of a pair, the cut moves back to 32766 and
    // drops the whole pair.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

QString cellSafeText(const QString &text)
{
    const QChar *data = text.constData();
    const int size = text.size();
    int first = 0;
    while (first < size && !isUnwritable(data, first, size))
        ++first;
    if (first == size)
        return text;
    QString safe;
    safe.reserve(size - 1);
    safe.append(data, first);
    for (int i = first + 1; i < size; ++i) {
        if (!isUnwritable(data, i, size))
            safe.append(data[i]);
    }
    return safe;
}

namespace {

// Builds the workbook in a scratch folder, then puts it at `path` through
// the export target: the old file stays unless the whole workbook is there.
ExportResult writeBuiltWorkbook(const QString &path, bool constantMemory, const SheetFiller &fill)
{
    ExportResult result;
    QString *error = &result.error;

    ExportTarget target;
    // Opened before the building starts, so a path that cannot be opened is reported without doing
    // the work first.
    if (!target.open(path, FileKind::Binary, error))
        return result;

    QTemporaryDir scratch;
    if (!scratch.isValid()) {
        setError(error, QStringLiteral("无法创建临时文件夹：%1").arg(scratch.errorString()));
        target.cancel();
        return result;
    }
    const QString scratchPath = scratch.filePath(QStringLiteral("book.xlsx"));
    if (!buildWorkbookFile(scratchPath, scratch.path(), constantMemory, fill, error)) {
        target.cancel();
        return result;
    }

    // Declared after scratch, so it is destroyed first and the file is closed before QTemporaryDir
    // removes the folder.
    QFile built(scratchPath);
    if (!built.open(QIODevice::ReadOnly)) {
        setError(error, QStringLiteral("读取临时文件失败：%1").arg(built.errorString()));
        target.cancel();
        return result;
    }
    if (!copyInto(built, target.device(), error)) {
        target.cancel();
        return result;
    }
    if (!target.commit(error))
        return result;
    result.ok = true;
    return result;
}

// Columns a little wider than their longest text, counting wide (CJK)
// characters twice, within bounds that keep a stray long word from hiding
// the other columns.
double columnWidthFor(int displayWidth)
{
    // A display width of 8 gives 10; 2 is raised to 6 and 100 is held at 60.
    return qBound(6.0, displayWidth + 2.0, 60.0);
}

} // namespace

int displayWidthOf(const QString &text)
{
    int width = 0;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        // The high half has already counted 1 for the pair. As an example, 关键词ab comes to 3 * 2 +
        // 2 = 8.
        if (c.isLowSurrogate())
            continue;
        width += (u >= 0x1100 && (u <= 0x115f || (u >= 0x2e80 && u <= 0xa4cf) || (u >= 0xac00 && u <= 0xd7a3)
                                  || (u >= 0xf900 && u <= 0xfaff) || (u >= 0xfe30 && u <= 0xfe4f)
                                  || (u >= 0xff00 && u <= 0xff60) || (u >= 0xffe0 && u <= 0xffe6)))
                     ? 2
                     : 1;
    }
    return width;
}

ExportResult writeWorkbook(const QString &path, const QVector<SeedRow> &rows)
{
    int cut = 0;
    ExportResult result = writeBuiltWorkbook(path, false, [&rows, &cut](lxw_workbook *, lxw_worksheet *sheet) {
        lxw_error failure = LXW_NO_ERROR;
        for (int r = 0; failure == LXW_NO_ERROR && r < rows.size(); ++r) {
            const auto row = static_cast<lxw_row_t>(r);
            failure = writeTextCell(sheet, row, 0, rows[r].seed, &cut);
            if (failure == LXW_NO_ERROR)
                failure = writeTextCell(sheet, row, 1, rows[r].words, &cut);
        }
        return failure;
    });
    if (result.ok)
        result.cellsCut = cut;
    return result;
}

ExportResult writeTableWorkbook(const QString &path, const WorkbookTable &table)
{
    const int columns = table.columns.size();
    // Without columns the last column index, columns - 1, would be -1, and the filter below would
    // have no valid range.
    if (columns == 0) {
        ExportResult result;
        result.error = QStringLiteral("表格没有列");
        return result;
    }
    // First pass: the rows there are and how wide each column must be.
    QVector<int> widths(columns, 0);
    for (int c = 0; c < columns; ++c)
        widths[c] = displayWidthOf(table.columns.at(c).title);
    qint64 rowCount = 0;
    bool readable = table.slices([&](const QVector<QStringList> &rows) {
        for (const QStringList &cells : rows) {
            // The header takes one row, which leaves 1048575 for data. Later rows are counted but
            // do not widen the columns, as they are not written: 1048580 rows give 1048575 written
            // and 5 left out.
            if (rowCount < kMaxSheetRows - 1) {
                for (int c = 0; c < columns && c < cells.size(); ++c)
                    widths[c] = qMax(widths[c], displayWidthOf(cells.at(c)));
            }
            ++rowCount;
        }
        return true;
    });
    const qint64 written = qMin<qint64>(rowCount, kMaxSheetRows - 1);
    if (!readable) {
        ExportResult result;
        result.error = table.unreadable;
        return result;
    }

    int cut = 0;
    ExportResult result = writeBuiltWorkbook(path, true, [&](lxw_workbook *book, lxw_worksheet *sheet) {
        // The workbook owns its formats and frees them in workbook_close, so nothing is released
        // here.
        lxw_format *header = workbook_add_format(book);
        format_set_bold(header);
        QVector<lxw_format *> formats(columns, nullptr);
        for (int c = 0; c < columns; ++c) {
            const WorkbookColumn &column = table.columns.at(c);
            if (!column.numberFormat.isEmpty()) {
                formats[c] = workbook_add_format(book);
                format_set_num_format(formats[c], column.numberFormat.toUtf8().constData());
            }
            worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), columnWidthFor(widths[c]), nullptr);
        }
        worksheet_freeze_panes(sheet, 1, 0);
        // The filter spans the header and the data rows: data starts at row 1, so written is also
        // the index of the last data row.
        lxw_error failure = worksheet_autofilter(sheet, 0, 0, lxw_row_t(written), lxw_col_t(columns - 1));
        for (int c = 0; failure == LXW_NO_ERROR && c < columns; ++c)
            failure = worksheet_write_string(sheet, 0, lxw_col_t(c),
                                             table.columns.at(c).title.toUtf8().constData(), header);
        // Second pass: the cells, in order.
        lxw_row_t row = 1;
        // Constant-memory mode flushes a row once a later one is begun, so the header has to be
        // written before this pass and the rows must follow in rising order.
        readable = table.slices([&](const QVector<QStringList> &rows) {
            for (const QStringList &cells : rows) {
                // written was fixed by the first pass, so the second cannot go beyond the filter
                // range: with written at 3, rows 1 to 3 are filled and row 4 ends the pass.
                if (failure != LXW_NO_ERROR || qint64(row) > written)
                    return false;
                for (int c = 0; failure == LXW_NO_ERROR && c < columns && c < cells.size(); ++c) {
                    const QString &text = cells.at(c);
                    if (table.columns.at(c).numeric && !text.isEmpty())
                        failure = worksheet_write_number(sheet, row, lxw_col_t(c), text.toDouble(),
                                                         formats[c]);
                    else
                        failure = writeTextCell(sheet, row, lxw_col_t(c), text, &cut);
                }
                ++row;
            }
            return failure == LXW_NO_ERROR;
        });
        // Any error ends the build without a workbook; the reason is ours.
        return readable ? failure : LXW_ERROR_PARAMETER_VALIDATION;
    });
    // The error code returned above only makes the build fail; its library message is replaced
    // here with the table's own reason.
    if (!readable) {
        result.ok = false;
        result.error = table.unreadable;
    }
    if (result.ok) {
        result.cellsCut = cut;
        result.rowsLeftOut = int(rowCount - written);
    }
    return result;
}

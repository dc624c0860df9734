#include "workbookexport.h"

#include "filecommit.h"

#include <QFile>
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
    const QString fitted = fitCellText(cellSafeText(text));
    if (fitted.size() != text.size())
        ++*cut;
    if (fitted.isEmpty())
        return LXW_NO_ERROR;
    return worksheet_write_string(sheet, row, col, fitted.toUtf8().constData(), nullptr);
}

// Builds the workbook at a scratch path; libxlsxwriter creates its file
// itself, so it cannot write through QSaveFile directly.
bool buildWorkbookFile(const QString &scratchPath, const QVector<SeedRow> &rows,
                       QString *error, int *cut)
{
    const QByteArray name = QFile::encodeName(scratchPath);
    lxw_workbook *book = workbook_new(name.constData());
    if (!book) {
        setError(error, QStringLiteral("无法创建表格"));
        return false;
    }
    lxw_error failure = LXW_NO_ERROR;
    lxw_worksheet *sheet = workbook_add_worksheet(book, nullptr);
    if (!sheet)
        failure = LXW_ERROR_MEMORY_MALLOC_FAILED;
    for (int r = 0; failure == LXW_NO_ERROR && r < rows.size(); ++r) {
        const auto row = static_cast<lxw_row_t>(r);
        failure = writeTextCell(sheet, row, 0, rows[r].seed, cut);
        if (failure == LXW_NO_ERROR)
            failure = writeTextCell(sheet, row, 1, rows[r].words, cut);
    }
    // Closing also frees the workbook, so it happens after a failed write too.
    // The library's reasons name the step, not the cause; a failed file
    // operation leaves the cause (a full disk, say) in errno.
    errno = 0;
    const lxw_error closed = workbook_close(book);
    const int cause = errno;
    if (failure == LXW_NO_ERROR)
        failure = closed;
    if (failure != LXW_NO_ERROR) {
        QString reason = lxwReason(failure);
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
    const int comma = text.lastIndexOf(QLatin1Char(','), kMaxCellChars);
    if (comma > 0)
        return text.left(comma);
    int cut = kMaxCellChars;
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

ExportResult writeWorkbook(const QString &path, const QVector<SeedRow> &rows)
{
    return replaceFileWith(path, FileKind::Binary, [&rows](QIODevice &out) {
        ExportResult result;
        QString *error = &result.error;
        QTemporaryDir scratch;
        if (!scratch.isValid()) {
            setError(error, QStringLiteral("无法创建临时文件夹：%1").arg(scratch.errorString()));
            return result;
        }
        const QString scratchPath = scratch.filePath(QStringLiteral("book.xlsx"));
        int cut = 0;
        if (!buildWorkbookFile(scratchPath, rows, error, &cut))
            return result;
        QFile built(scratchPath);
        if (!built.open(QIODevice::ReadOnly)) {
            setError(error, QStringLiteral("读取临时文件失败：%1").arg(built.errorString()));
            return result;
        }
        if (!copyInto(built, out, error))
            return result;
        result.ok = true;
        result.cellsCut = cut;
        return result;
    });
}

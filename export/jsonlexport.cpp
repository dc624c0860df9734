#include "jsonlexport.h"

#include "csvexport.h"
#include "filecommit.h"
#include "keywordstore.h"

#include <QIODevice>
#include <QSaveFile>

using namespace exportio;

namespace {

void appendEscape(QString &out, ushort code)
{
    out += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
}

} // namespace

QByteArray jsonString(const QString &text, bool *changed)
{
    const QString kept = withoutLoneSurrogates(text, changed);
    QString escaped;
    escaped.reserve(kept.size() + 2);
    escaped += QLatin1Char('"');
    for (const QChar c : kept) {
        const ushort code = c.unicode();
        switch (code) {
        case '"': escaped += QStringLiteral("\\\""); break;
        case '\\': escaped += QStringLiteral("\\\\"); break;
        case '\b': escaped += QStringLiteral("\\b"); break;
        case '\f': escaped += QStringLiteral("\\f"); break;
        case '\n': escaped += QStringLiteral("\\n"); break;
        case '\r': escaped += QStringLiteral("\\r"); break;
        case '\t': escaped += QStringLiteral("\\t"); break;
        default:
            if (code < 0x20 || code == 0x2028 || code == 0x2029)
                appendEscape(escaped, code);
            else
                escaped += c;
        }
    }
    escaped += QLatin1Char('"');
    return escaped.toUtf8();
}

ExportResult writeJsonLines(QIODevice &out, const KeywordStore &store)
{
    ExportResult result;
    QByteArray pending;
    int changedRows = 0;
    bool written = true;
    forEachStoredWordSlice(store, [&](const QVector<StoredWordRow> &rows) {
        for (const StoredWordRow &row : rows) {
            bool changed = false;
            pending += "{\"word\":";
            pending += jsonString(row.word, &changed);
            pending += ",\"layer\":";
            pending += QByteArray::number(row.layer);
            pending += ",\"parent\":";
            pending += jsonString(row.parent, &changed);
            pending += ",\"root\":";
            pending += jsonString(row.root, &changed);
            pending += "}\n";
            changedRows += changed ? 1 : 0;
            if (pending.size() >= kExportFlushBytes) {
                written = writeAll(out, pending, result);
                if (!written)
                    return false;
                pending.clear();
            }
        }
        return true;
    });
    if (!written)
        return result;
    if (!pending.isEmpty() && !writeAll(out, pending, result))
        return result;
    result.ok = true;
    result.cellsCut = changedRows;
    return result;
}

ExportResult exportJsonLinesToFile(const QString &path, const KeywordStore &store)
{
    return replaceFileWith(path, FileKind::Binary,
                           [&store](QIODevice &file) { return writeJsonLines(file, store); });
}

#include "csvexport.h"

#include "filecommit.h"
#include "keywordstore.h"

#include <QIODevice>
#include <QSaveFile>

#include <mutex>

using namespace exportio;

QVector<StoredWordRow> storedWordRows(const KeywordStore &store)
{
    QVector<StoredWordRow> rows;
    std::lock_guard<std::mutex> guard(store.wordLock);
    rows.reserve(store.words.size());
    for (auto it = store.words.cbegin(); it != store.words.cend(); ++it) {
        const tWord record = it.value();
        rows.append(StoredWordRow{it.key(), record.layer, record.parent, record.root});
    }
    return rows;
}


QString csvField(const QString &text)
{
    bool needsQuotes = false;
    for (const QChar c : text) {
        if (c == QLatin1Char(',') || c == QLatin1Char('"') || c == QLatin1Char('\r')
            || c == QLatin1Char('\n')) {
            needsQuotes = true;
            break;
        }
    }
    if (!needsQuotes)
        return text;
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

ExportResult writeCsv(QIODevice &out, const KeywordStore &store)
{
    ExportResult result;
    const QVector<StoredWordRow> rows = storedWordRows(store);
    QByteArray pending("word,layer,parent,root\r\n");
    int changedRows = 0;
    for (const StoredWordRow &row : rows) {
        bool changed = false;
        const QString line = csvField(withoutLoneSurrogates(row.word, &changed)) + QLatin1Char(',')
                             + QString::number(row.layer) + QLatin1Char(',')
                             + csvField(withoutLoneSurrogates(row.parent, &changed))
                             + QLatin1Char(',')
                             + csvField(withoutLoneSurrogates(row.root, &changed));
        changedRows += changed ? 1 : 0;
        pending += line.toUtf8();
        pending += "\r\n";
        if (pending.size() >= kExportFlushBytes) {
            if (!writeAll(out, pending, result))
                return result;
            pending.clear();
        }
    }
    if (!writeAll(out, pending, result))
        return result;
    result.ok = true;
    result.cellsCut = changedRows;
    return result;
}

ExportResult exportCsvToFile(const QString &path, const KeywordStore &store)
{
    // CR LF is the format's own record end, on every platform.
    return replaceFileWith(path, FileKind::Binary,
                           [&store](QIODevice &file) { return writeCsv(file, store); });
}

#include "csvexport.h"

#include "filecommit.h"
#include "keywordstore.h"
#include "storewalk.h"

#include <QHash>
#include <QIODevice>


using namespace exportio;

void forEachStoredWordSlice(const KeywordStore &store,
                            const std::function<bool(const QVector<StoredWordRow> &)> &take)
{
    QVector<StoredWordRow> rows;
    // A slice's parents and roots repeat: each text is built once and its
    // rows share it. Word numbers are only good under the lock, so the
    // table goes with the slice.
    QHash<WordMap::Id, QString> texts;
    const auto textOf = [&](WordMap::Id id) -> QString {
        if (id == WordMap::kNoText)
            return QString();
        auto known = texts.find(id);
        if (known == texts.end())
            known = texts.insert(id, store.words.textOf(id));
        return known.value();
    };
    walkWordsInSlices(
        store,
        [&](const WordMap::const_iterator &it) {
            rows.append(StoredWordRow{it.key(), it.layer(), textOf(it.parentId()), textOf(it.rootId())});
            return true;
        },
        [&] {
            texts.clear();
            const bool going = take(rows);
            rows.clear();
            return going;
        });
}

QVector<StoredWordRow> storedWordRows(const KeywordStore &store)
{
    QVector<StoredWordRow> all;
    forEachStoredWordSlice(store, [&all](const QVector<StoredWordRow> &rows) {
        all += rows;
        return true;
    });
    return all;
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

ExportResult writeStoredWordRows(
    QIODevice &out, const KeywordStore &store, const QByteArray &header,
    const std::function<QByteArray(const StoredWordRow &row, bool *changed)> &encodeRow)
{
    ExportResult result;
    QByteArray pending = header;
    int changedRows = 0;
    bool written = true;
    forEachStoredWordSlice(store, [&](const QVector<StoredWordRow> &rows) {
        for (const StoredWordRow &row : rows) {
            bool changed = false;
            pending += encodeRow(row, &changed);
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

bool looksLikeFormula(const QString &text)
{
    if (text.isEmpty())
        return false;
    switch (text.at(0).unicode()) {
    case '=':
    case '+':
    case '-':
    case '@':
    case '\t':
    case '\r':
        return true;
    default:
        return false;
    }
}

ExportResult writeCsv(QIODevice &out, const KeywordStore &store, CsvCells cells)
{
    int guarded = 0;
    const auto cell = [cells, &guarded](const QString &text, bool *changed) {
        QString kept = withoutLoneSurrogates(text, changed);
        if (cells == CsvCells::Guarded && looksLikeFormula(kept)) {
            kept.prepend(QLatin1Char('\''));
            ++guarded;
        }
        return csvField(kept);
    };
    ExportResult result = writeStoredWordRows(
        out, store, "word,layer,parent,root\r\n", [&cell](const StoredWordRow &row, bool *changed) {
            const QString line = cell(row.word, changed) + QLatin1Char(',')
                                 + QString::number(row.layer) + QLatin1Char(',')
                                 + cell(row.parent, changed) + QLatin1Char(',')
                                 + cell(row.root, changed);
            return line.toUtf8() + "\r\n";
        });
    if (result.ok)
        result.cellsGuarded = guarded;
    return result;
}

ExportResult exportCsvToFile(const QString &path, const KeywordStore &store, CsvCells cells)
{
    // CR LF is the format's own record end, on every platform.
    return replaceFileWith(path, FileKind::Binary, [&store, cells](QIODevice &file) {
        return writeCsv(file, store, cells);
    });
}

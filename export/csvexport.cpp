/*
 * Turns stored words into rows and rows into CSV bytes. The slice functions build a limited number
 * of rows at a time from word numbers and hand each batch to a callback, which can stop the walk.
 * writeWordRows() takes such a source of slices and a row encoder, gathers the bytes and writes
 * them in larger pieces, so it does not depend on the CSV format. csvHeader() and csvRowEncoder()
 * supply that format, and exportCsvToFile() runs the whole chain into a replaced file.
 */
#include "csvexport.h"

#include "filecommit.h"
#include "keywordstore.h"
#include "storewalk.h"

#include <QHash>
#include <QIODevice>
#include <QStringList>

#include <algorithm>
#include <mutex>


using namespace exportio;

namespace {

// Builds rows from word numbers under wordLock. A slice's parents, roots and
// source sets repeat: each text is built once and its rows share it. Word
// numbers are only good under the lock, so the tables go with the slice.
class RowBuilder
{
public:
    explicit RowBuilder(const KeywordStore &store) : m_store(store) {}

    // The caller must hold wordLock. The word's own text is read directly, as it does not repeat
    // within a slice the way parents and roots do.
    StoredWordRow rowOf(WordMap::Id id)
    {
        const WordMap &words = m_store.words;
        StoredWordRow row;
        row.word = words.textOf(id);
        row.layer = words.layerOf(id);
        row.parent = textOf(words.parentIdOf(id));
        row.root = textOf(words.rootIdOf(id));
        const tEvidence evidence = words.evidenceOf(id);
        row.sources = namesOf(evidence.sources);
        row.bestPosition = evidence.bestPosition;
        row.replies = evidence.replies;
        row.score = evidence.score;
        return row;
    }
    void endSlice() { m_texts.clear(); }

private:
    QString textOf(WordMap::Id id)
    {
        // kNoText marks a word without a parent or root; it is no entry of the map and must not be
        // looked up there.
        if (id == WordMap::kNoText)
            return QString();
        auto known = m_texts.find(id);
        if (known == m_texts.end())
            known = m_texts.insert(id, m_store.words.textOf(id));
        return known.value();
    }
    // Names of the sources in their table order; a number without a name
    // (a store filled by hand) shows as "#n".
    QString namesOf(std::uint32_t sources)
    {
        auto known = m_names.find(sources);
        if (known != m_names.end())
            return known.value();
        // Bit s stands for source s. With the names "a" and "b", a mask of 5 (bits 0 and 2) gives
        // "a|#2"; a mask of 0 gives an empty text.
        QStringList names;
        for (int s = 0; s < WordMap::kEvidenceSources; ++s) {
            if (sources & (std::uint32_t(1) << s))
                names << (s < m_store.sourceNames.size() ? m_store.sourceNames.at(s)
                                                         : QStringLiteral("#%1").arg(s));
        }
        return m_names.insert(sources, names.join(QLatin1Char('|'))).value();
    }

    const KeywordStore &m_store;
    QHash<WordMap::Id, QString> m_texts;
    QHash<std::uint32_t, QString> m_names; // texts, good beyond the slice
};

} // namespace

void forEachStoredWordSlice(const KeywordStore &store,
                            const std::function<bool(const QVector<StoredWordRow> &)> &take)
{
    QVector<StoredWordRow> rows;
    RowBuilder builder(store);
    walkWordsInSlices(
        store,
        [&](const WordMap::const_iterator &it) {
            rows.append(builder.rowOf(it.id()));
            return true;
        },
        [&] {
            builder.endSlice();
            const bool going = take(rows);
            rows.clear();
            return going;
        });
}

// Returns false only when the store has moved to another run; a stop asked for by take still
// returns true. Slices handed over before the run changed are not taken back, so on false the
// caller must deal with a partial result.
bool forEachListedWordSlice(const KeywordStore &store, const std::vector<std::uint32_t> &ids,
                            std::uint64_t runId,
                            const std::function<bool(const QVector<StoredWordRow> &)> &take)
{
    QVector<StoredWordRow> rows;
    RowBuilder builder(store);
    for (std::size_t from = 0; from < ids.size(); from += kWordsPerHold) {
        if (from > 0)
            letWaitersIn();
        {
            std::lock_guard<std::mutex> guard(store.wordLock);
            // The lock was free between slices, so the run is checked again in each hold, before
            // any listed number is used.
            if (store.runId() != runId)
                return false;
            const std::size_t to = std::min(ids.size(), from + std::size_t(kWordsPerHold));
            for (std::size_t i = from; i < to; ++i)
                rows.append(builder.rowOf(ids[i]));
        }
        // From here on the lock is released: the rows own their texts, and a slow take does not
        // hold up threads that want the words.
        builder.endSlice();
        const bool going = take(rows);
        rows.clear();
        if (!going)
            break;
    }
    return true;
}

QVector<StoredWordRow> storedWordRows(const KeywordStore &store)
{
    // Holds every row in memory at once, unlike the slice functions.
    QVector<StoredWordRow> all;
    forEachStoredWordSlice(store, [&all](const QVector<StoredWordRow> &rows) {
        all += rows;
        return true;
    });
    return all;
}

// QString::number() ignores the user's locale, so the decimal sign is always a point and cannot
// split a CSV field; 1.5 becomes "1.500000".
QString exportScoreText(double score)
{
    return QString::number(score, 'f', 6);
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
    // Inner quotes are doubled before the outer pair is added: a"b becomes "a""b".
    QString quoted = text;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

ExportResult writeWordRows(QIODevice &out, const QByteArray &header, const WordRowSlices &slices,
                           const WordRowEncoder &encodeRow)
{
    ExportResult result;
    // The header waits in the same buffer as the rows, so it is written even when there are no
    // rows.
    QByteArray pending = header;
    int changedRows = 0;
    bool written = true;
    slices([&](const QVector<StoredWordRow> &rows) {
        for (const StoredWordRow &row : rows) {
            // The flag starts anew for each row, so a row with several altered cells counts once.
            bool changed = false;
            pending += encodeRow(row, &changed);
            changedRows += changed ? 1 : 0;
            // Tested after a whole row is added, so the buffer may pass the limit by part of a
            // row.
            if (pending.size() >= kExportFlushBytes) {
                // Returning false ends the walk; written carries the failure out of the callback,
                // so the rest of the buffer is not written after it.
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

ExportResult writeStoredWordRows(QIODevice &out, const KeywordStore &store,
                                 const QByteArray &header, const WordRowEncoder &encodeRow)
{
    return writeWordRows(
        out, header, [&store](const auto &take) { forEachStoredWordSlice(store, take); }, encodeRow);
}

// Judges by the first character alone, so a plain "-5" counts too.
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

// The column order must match the one csvRowEncoder() writes, and both need the same withNew.
QByteArray csvHeader(bool withNew)
{
    return withNew ? "word,layer,parent,root,sources,best_position,replies,score,new\r\n"
                   : "word,layer,parent,root,sources,best_position,replies,score\r\n";
}

// The encoder keeps the guarded pointer, so the counter must live as long as the encoder is used.
WordRowEncoder csvRowEncoder(CsvCells cells, bool withNew, int *guarded)
{
    const auto cell = [cells, guarded](const QString &text, bool *changed) {
        // The order matters: the text is repaired first so that the later tests see what is
        // written, and the apostrophe goes in before quoting so that it lands inside the quotes.
        // Guarded, =a,b becomes "'=a,b".
        QString kept = withoutLoneSurrogates(text, changed);
        if (cells == CsvCells::Guarded && looksLikeFormula(kept)) {
            kept.prepend(QLatin1Char('\''));
            ++*guarded;
        }
        return csvField(kept);
    };
    return [cell, withNew](const StoredWordRow &row, bool *changed) {
        // A bestPosition of 0 or less leaves its column empty, but the commas stay, so every row
        // has the same number of fields.
        QString line = cell(row.word, changed) + QLatin1Char(',') + QString::number(row.layer)
                       + QLatin1Char(',') + cell(row.parent, changed) + QLatin1Char(',')
                       + cell(row.root, changed) + QLatin1Char(',') + cell(row.sources, changed)
                       + QLatin1Char(',')
                       + (row.bestPosition > 0 ? QString::number(row.bestPosition) : QString())
                       + QLatin1Char(',') + QString::number(row.replies) + QLatin1Char(',')
                       + exportScoreText(row.score);
        // Any isNew value other than 1 is written as false.
        if (withNew)
            line += row.isNew == 1 ? QStringLiteral(",true") : QStringLiteral(",false");
        return line.toUtf8() + "\r\n";
    };
}

ExportResult writeCsv(QIODevice &out, const KeywordStore &store, CsvCells cells)
{
    int guarded = 0;
    ExportResult result =
        writeStoredWordRows(out, store, csvHeader(false), csvRowEncoder(cells, false, &guarded));
    // The count is passed on only when the whole export was written.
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

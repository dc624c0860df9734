#pragma once

#include "exportresult.h"

#include <QString>
#include <QVector>

#include <cstdint>
#include <functional>
#include <vector>

class QIODevice;
class KeywordStore;

// One stored word as the CSV and JSON Lines exports write it. Seeds have
// layer 1 and an empty parent and root. The evidence follows: the names
// of the sources that suggested the word joined by "|", the best position
// any gave it (0: none did), the replies that carried it and the score.
struct StoredWordRow
{
    QString word;
    int layer = 0;
    QString parent;
    QString root;
    QString sources;
    int bestPosition = 0;
    int replies = 0;
    double score = 0;
    int isNew = -1; // 1 or 0 when the exporter asked, -1 otherwise
};

// Hands rows to `take` a slice at a time until it returns false.
using WordRowSlices =
    std::function<void(const std::function<bool(const QVector<StoredWordRow> &)> &take)>;

// The store's words in key order, handed to `take` a slice at a time;
// store.wordLock is held only while a slice is copied, and `take` runs
// outside it (returning false ends the walk). The caller must not hold it.
void forEachStoredWordSlice(const KeywordStore &store,
                            const std::function<bool(const QVector<StoredWordRow> &)> &take);

// The words numbered `ids`, in that order, copied the same way. Stops, and
// returns false, when the store has started another run than runId: the
// numbers then name other words.
bool forEachListedWordSlice(const KeywordStore &store, const std::vector<std::uint32_t> &ids,
                            std::uint64_t runId,
                            const std::function<bool(const QVector<StoredWordRow> &)> &take);

// Every word of the store in key order, copied the same way.
QVector<StoredWordRow> storedWordRows(const KeywordStore &store);

// Writes `header`, then every row of `slices` as encodeRow gives it
// (setting *changed when it had to alter the row), in writes of about
// kExportFlushBytes. cellsCut counts the changed rows; not ok, with a
// reason, when the device refuses a write.
using WordRowEncoder = std::function<QByteArray(const StoredWordRow &row, bool *changed)>;
ExportResult writeWordRows(QIODevice &out, const QByteArray &header, const WordRowSlices &slices,
                           const WordRowEncoder &encodeRow);

// The same over every stored word in key order.
ExportResult writeStoredWordRows(QIODevice &out, const KeywordStore &store,
                                 const QByteArray &header, const WordRowEncoder &encodeRow);


// The score as the CSV and JSON Lines exports write it: six decimals.
QString exportScoreText(double score);

// A CSV field as RFC 4180 quotes it: in double quotes, inner quotes doubled,
// when it holds a comma, a quote, a carriage return or a line feed; as it is
// otherwise.
QString csvField(const QString &text);

// Whether a spreadsheet program would take the cell for a formula: it
// begins with "=", "+", "-", "@", a tab or a carriage return.
bool looksLikeFormula(const QString &text);

// How the CSV export writes cells that look like a formula (a suggestion
// "=cmd|..." must not run when the file is opened).
enum class CsvCells {
    Guarded, // with a leading "'": shown as text, never run
    Raw      // exactly as stored
};

// The CSV header line and the encoder of one record (with CR LF); withNew
// adds a last column "new" (true or false). Guarded cells count in
// *guarded.
QByteArray csvHeader(bool withNew);
WordRowEncoder csvRowEncoder(CsvCells cells, bool withNew, int *guarded);

// The CSV export: UTF-8 without a byte order mark, the header line
// "word,layer,parent,root,sources,best_position,replies,score", then one
// record per stored word in key order; best_position is empty for a word
// no reply carried (a seed); records end with CR LF. Line breaks inside a word stay inside its quoted
// field. Lone surrogates are left out; rows that held one count in cellsCut.
// Guarded cells count in cellsGuarded. Not ok, with a reason, when the
// device refuses a write.
ExportResult writeCsv(QIODevice &out, const KeywordStore &store,
                      CsvCells cells = CsvCells::Guarded);

// Replaces the file at `path` with the CSV export; the old file stays as it
// was unless the new one was written completely.
ExportResult exportCsvToFile(const QString &path, const KeywordStore &store,
                             CsvCells cells = CsvCells::Guarded);

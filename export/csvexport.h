#pragma once

#include "exportresult.h"

#include <QString>
#include <QVector>

#include <functional>

class QIODevice;
class KeywordStore;

// One stored word as the CSV and JSON Lines exports write it. Seeds have
// layer 1 and an empty parent and root.
struct StoredWordRow
{
    QString word;
    int layer = 0;
    QString parent;
    QString root;
};

// The store's words in key order, handed to `take` a slice at a time;
// store.wordLock is held only while a slice is copied, and `take` runs
// outside it (returning false ends the walk). The caller must not hold it.
void forEachStoredWordSlice(const KeywordStore &store,
                            const std::function<bool(const QVector<StoredWordRow> &)> &take);

// Every word of the store in key order, copied the same way.
QVector<StoredWordRow> storedWordRows(const KeywordStore &store);

// Writes `header`, then every stored word in key order as encodeRow gives it
// (setting *changed when it had to alter the row), a slice at a time, in
// writes of about kExportFlushBytes. cellsCut counts the changed rows; not
// ok, with a reason, when the device refuses a write.
ExportResult writeStoredWordRows(
    QIODevice &out, const KeywordStore &store, const QByteArray &header,
    const std::function<QByteArray(const StoredWordRow &row, bool *changed)> &encodeRow);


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

// The CSV export: UTF-8 without a byte order mark, the header line
// "word,layer,parent,root", then one record per stored word in key order;
// records end with CR LF. Line breaks inside a word stay inside its quoted
// field. Lone surrogates are left out; rows that held one count in cellsCut.
// Guarded cells count in cellsGuarded. Not ok, with a reason, when the
// device refuses a write.
ExportResult writeCsv(QIODevice &out, const KeywordStore &store,
                      CsvCells cells = CsvCells::Guarded);

// Replaces the file at `path` with the CSV export; the old file stays as it
// was unless the new one was written completely.
ExportResult exportCsvToFile(const QString &path, const KeywordStore &store,
                             CsvCells cells = CsvCells::Guarded);

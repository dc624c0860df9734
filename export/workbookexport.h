#pragma once

#include "exportresult.h"
#include "seedrows.h"

#include <QString>
#include <QVector>

// Excel keeps at most this many characters (UTF-16 units) in one cell.
constexpr int kMaxCellChars = 32767;

// A cell text cut to fit kMaxCellChars: a word list loses its last whole
// words (cut at the last "," that fits, the comma dropped); a text without
// such a comma is cut hard, never inside a surrogate pair.
QString fitCellText(const QString &text);

// The text without the characters a workbook cannot hold: U+0000 (the
// library takes C strings, so it would end the cell there), the other C0
// controls but tab, line feed and carriage return, U+FFFE, U+FFFF and
// surrogates that are not part of a pair (XML cannot carry any of them).
QString cellSafeText(const QString &text);

// Writes a new workbook (never merged with an earlier file) with one sheet
// and no header: row r holds rows[r-1].seed in column A and its word list in
// column B, both as text; empty texts leave the cell empty. Every text is
// passed through cellSafeText, then cut with fitCellText if still too long;
// cellsCut says how many cells either changed.
//
// The file at `path` is replaced only when the whole workbook was written;
// on failure it stays as it was and the result carries a short reason.
ExportResult writeWorkbook(const QString &path, const QVector<SeedRow> &rows);

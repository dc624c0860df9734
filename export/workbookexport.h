#pragma once

#include "seedrows.h"

#include <QString>
#include <QVector>

// Excel keeps at most this many characters (UTF-16 units) in one cell.
constexpr int kMaxCellChars = 32767;

// A cell text cut to fit kMaxCellChars: a word list loses its last whole
// words (cut at the last "," that fits, the comma dropped); a text without
// such a comma is cut hard, never inside a surrogate pair.
QString fitCellText(const QString &text);

// Writes a new workbook (never merged with an earlier file) with one sheet
// and no header: row r holds rows[r-1].seed in column A and its word list in
// column B, both as text; empty texts leave the cell empty. Texts over the
// cell limit are cut with fitCellText, and *truncatedCells (when given) says
// how many were.
//
// The file at `path` is replaced only when the whole workbook was written;
// on failure it stays as it was and the result is false with a short reason
// for the user.
bool writeWorkbook(const QString &path, const QVector<SeedRow> &rows, QString *error,
                   int *truncatedCells = nullptr);

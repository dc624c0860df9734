#pragma once

#include "exportresult.h"
#include "seedrows.h"

#include <QString>
#include <QStringList>
#include <QVector>

#include <functional>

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

// How wide a text shows in a spreadsheet cell, in narrow characters: wide
// (CJK, full-width) characters count twice.
int displayWidthOf(const QString &text);

// Rows a sheet holds, the header row included.
constexpr int kMaxSheetRows = 1048576;

struct WorkbookColumn
{
    QString title;
    bool numeric = false; // cells written as numbers; an empty text leaves the cell empty
    QString numberFormat; // e.g. "0.0000"; empty: the general format
};

// A sheet of one row per item under a header row: the header bold and
// frozen, filters on it, each column as wide as its longest text (within
// bounds). `slices` hands the rows (one text per column) to `take` a slice
// at a time until it returns false; it is called twice, first for the
// widths, then for the cells, and must hand out the same rows both times.
// When it cannot (it returns false), nothing is written and the result
// carries `unreadable` as its reason.
// Rows past the sheet's limit are left out and counted in rowsLeftOut.
// Written in the library's constant-memory mode, so a million rows cost
// little memory. The file is replaced only once the workbook is complete.
struct WorkbookTable
{
    QVector<WorkbookColumn> columns;
    std::function<bool(const std::function<bool(const QVector<QStringList> &)> &take)> slices;
    QString unreadable;
};
ExportResult writeTableWorkbook(const QString &path, const WorkbookTable &table);

#pragma once

#include "csvexport.h"
#include "exportresult.h"

#include <QString>

class KeywordStore;

// What an export file holds; also the command line's --format.
enum class OutputFormat { Text, Workbook, Csv, JsonLines };

// The format's name, which is also its file extension: txt, xlsx, csv or
// jsonl.
QString formatName(OutputFormat format);
// By name or extension, in any case; false for anything else.
bool formatFromName(const QString &name, OutputFormat *format);

// The words as the window's text export writes them: one per line.
extern const QByteArray kWordSeparator;

// The store into a file in the given format (a regular file is replaced
// only once complete). The workbook lists at most quota words per seed, as
// the window's spreadsheet export does.
ExportResult exportStoreToFile(const QString &path, const KeywordStore &store, OutputFormat format,
                               int quota, CsvCells cells = CsvCells::Guarded);

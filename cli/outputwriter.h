#pragma once

#include "clioptions.h"
#include "exportresult.h"

#include <QString>

class KeywordStore;

// The words as the window's text export writes them: one per line.
extern const QByteArray kWordSeparator;

// Writes the store in `format` to `path`, replaced only once complete, or
// to standard output for "-" (not for a workbook). The workbook lists at
// most `quota` words per seed, as the window's spreadsheet export does.
ExportResult writeOutput(const KeywordStore &store, OutputFormat format, const QString &path,
                         int quota);

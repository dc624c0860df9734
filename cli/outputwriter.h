#pragma once

#include "clioptions.h"
#include "exportresult.h"

#include <QString>
#include <QStringList>

class KeywordStore;

// Writes the store in the options' format to `path`, or to standard output
// for "-" (not for a workbook). A file is replaced only once complete; a
// device or named pipe is written directly. The workbook lists at most
// options.quota words per seed, as the window's spreadsheet export does.
ExportResult writeOutput(const KeywordStore &store, const CliOptions &options,
                         const QString &path);

// Where the words go when the output could not be written: a new file in
// each folder in turn until one takes them. The file's path, or an empty
// string with the reasons in *error.
QString rescueOutput(const KeywordStore &store, const CliOptions &options,
                     const QStringList &folders, QString *error);

// The user's data folder for this program, then the current folder.
QStringList rescueFolders();

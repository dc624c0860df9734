/*
 * Sends the stored words to their destination and finds another place for them when that fails.
 * writeOutput picks standard output or a file, and both routes report through an ExportResult.
 * rescueOutput calls writeOutput again with a freshly reserved path, so a rescued file follows the
 * same format, quota and cell rules as the regular one. Its folders come from the caller;
 * rescueFolders supplies a list to pass in.
 */
#include "outputwriter.h"

#include "csvexport.h"
#include "filecommit.h"
#include "jsonlexport.h"
#include "seedrows.h"
#include "wordlistexport.h"
#include "workbookexport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <unistd.h>

namespace {

CsvCells csvCells(const CliOptions &options)
{
    return options.csvRaw ? CsvCells::Raw : CsvCells::Guarded;
}

ExportResult writeToStandardOutput(const KeywordStore &store, const CliOptions &options)
{
    ExportResult result;
    QFile out;
    // DontCloseHandle leaves descriptor 1 open when the local QFile is destroyed, so the process
    // keeps its standard output.
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        result.error = QStringLiteral("cannot open standard output: %1").arg(out.errorString());
        return result;
    }
    switch (options.format) {
    case OutputFormat::Text:
        result = writeWordList(out, store, kWordSeparator);
        break;
    case OutputFormat::Csv:
        result = writeCsv(out, store, csvCells(options));
        break;
    case OutputFormat::JsonLines:
        result = writeJsonLines(out, store);
        break;
    case OutputFormat::Workbook:
        result.error = QStringLiteral("a workbook cannot go to standard output");
        return result;
    }
    // QFile buffers: a closed pipe or a full disk shows only here.
    QString reason;
    // Flushed only after a successful writer, so that an earlier, more exact error is not replaced
    // by a flush error.
    if (result.ok && !exportio::flushAll(out, &reason)) {
        result.ok = false;
        result.error = QStringLiteral("writing to standard output failed: %1").arg(reason);
    }
    return result;
}

} // namespace

ExportResult writeOutput(const KeywordStore &store, const CliOptions &options,
                         const QString &path)
{
    if (path == QLatin1String("-"))
        return writeToStandardOutput(store, options);
    return exportStoreToFile(path, store, options.format, options.quota, csvCells(options));
}

// error must not be null. It is set only after the last folder has failed; an empty folder list
// leaves an empty text in it.
QString rescueOutput(const KeywordStore &store, const CliOptions &options,
                     const QStringList &folders, QString *error)
{
    QStringList reasons;
    // QTemporaryFile replaces the XXXXXX with characters that make the name unique, so two rescues
    // within the same second do not collide.
    const QString name = QStringLiteral("lexifold-rescue-%1-XXXXXX.%2")
                             .arg(QDateTime::currentDateTime().toString(
                                      QStringLiteral("yyyyMMdd-HHmmss")),
                                  formatName(options.format));
    for (const QString &folder : folders) {
        if (!QDir().mkpath(folder)) {
            reasons.append(QStringLiteral("%1: cannot create the folder").arg(folder));
            continue;
        }
        // Takes a name nobody else has; the export then replaces the empty
        // file.
        QTemporaryFile reserved(QDir(folder).filePath(name));
        // Without this the file would be deleted when reserved goes out of scope, taking the
        // finished export with it.
        reserved.setAutoRemove(false);
        if (!reserved.open()) {
            reasons.append(QStringLiteral("%1: %2").arg(folder, reserved.errorString()));
            continue;
        }
        const QString path = reserved.fileName();
        reserved.close();
        const ExportResult written = writeOutput(store, options, path);
        if (written.ok)
            return path;
        // Clears away the reserved file, so a folder that failed does not keep an empty or useless
        // one.
        QFile::remove(path);
        reasons.append(QStringLiteral("%1: %2").arg(folder, written.error));
    }
    *error = reasons.join(QStringLiteral("; "));
    return QString();
}

QStringList rescueFolders()
{
    QStringList folders;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Qt returns an empty string when it cannot determine the location; then only the current
    // folder is left to try.
    if (!data.isEmpty())
        folders.append(data);
    folders.append(QDir::currentPath());
    return folders;
}

#include "outputwriter.h"

#include "csvexport.h"
#include "jsonlexport.h"
#include "seedrows.h"
#include "wordlistexport.h"
#include "workbookexport.h"

#include <QFile>

#include <unistd.h>

const QByteArray kWordSeparator("\n");

namespace {

ExportResult writeToStandardOutput(const KeywordStore &store, OutputFormat format)
{
    ExportResult result;
    QFile out;
    if (!out.open(STDOUT_FILENO, QIODevice::WriteOnly, QFileDevice::DontCloseHandle)) {
        result.error = QStringLiteral("cannot open standard output: %1").arg(out.errorString());
        return result;
    }
    switch (format) {
    case OutputFormat::Text:
        result = writeWordList(out, store, kWordSeparator);
        break;
    case OutputFormat::Csv:
        result = writeCsv(out, store);
        break;
    case OutputFormat::JsonLines:
        result = writeJsonLines(out, store);
        break;
    case OutputFormat::Workbook:
        result.error = QStringLiteral("a workbook cannot go to standard output");
        return result;
    }
    // QFile buffers: a closed pipe or a full disk shows only here.
    if (result.ok && !out.flush()) {
        result.ok = false;
        result.error = QStringLiteral("writing to standard output failed: %1").arg(out.errorString());
    }
    return result;
}

} // namespace

ExportResult writeOutput(const KeywordStore &store, OutputFormat format, const QString &path,
                         int quota)
{
    if (path == QLatin1String("-"))
        return writeToStandardOutput(store, format);
    switch (format) {
    case OutputFormat::Text:
        return exportWordListToFile(path, store, kWordSeparator);
    case OutputFormat::Workbook:
        return writeWorkbook(path, buildSeedRows(store, quota));
    case OutputFormat::Csv:
        return exportCsvToFile(path, store);
    case OutputFormat::JsonLines:
        return exportJsonLinesToFile(path, store);
    }
    return ExportResult{};
}

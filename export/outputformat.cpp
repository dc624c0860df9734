/*
 * Ties each output format to its name and to the export that writes it. formatFromName compares
 * against formatName, so the two directions cannot disagree on spelling.
 */
#include "outputformat.h"

#include "jsonlexport.h"
#include "seedrows.h"
#include "wordlistexport.h"
#include "workbookexport.h"

const QByteArray kWordSeparator("\n");

QString formatName(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Text:
        return QStringLiteral("txt");
    case OutputFormat::Workbook:
        return QStringLiteral("xlsx");
    case OutputFormat::Csv:
        return QStringLiteral("csv");
    case OutputFormat::JsonLines:
        return QStringLiteral("jsonl");
    }
    return QStringLiteral("txt");
}

bool formatFromName(const QString &name, OutputFormat *format)
{
    // " XLSX " matches xlsx, but ".xlsx" with its dot does not; *format is left untouched when
    // nothing matches.
    const QString lower = name.trimmed().toLower();
    // A new format must be added here too, or its name is not recognised.
    for (const OutputFormat candidate : {OutputFormat::Text, OutputFormat::Workbook,
                                         OutputFormat::Csv, OutputFormat::JsonLines}) {
        if (lower == formatName(candidate)) {
            *format = candidate;
            return true;
        }
    }
    return false;
}

ExportResult exportStoreToFile(const QString &path, const KeywordStore &store, OutputFormat format,
                               int quota, CsvCells cells)
{
    switch (format) {
    case OutputFormat::Text:
        return exportWordListToFile(path, store, kWordSeparator);
    case OutputFormat::Workbook:
        // Only the workbook uses quota; 0 or less still lists one word per seed.
        return writeWorkbook(path, buildSeedRows(store, quota));
    case OutputFormat::Csv:
        return exportCsvToFile(path, store, cells);
    case OutputFormat::JsonLines:
        return exportJsonLinesToFile(path, store);
    }
    // Reached only by a value outside the enum: ok is false and error stays empty.
    return ExportResult{};
}

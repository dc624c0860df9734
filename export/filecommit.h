#pragma once

#include "exportresult.h"

#include <QSaveFile>
#include <QString>

// Exports write through QSaveFile: the bytes go to a temporary file beside
// the target, which replaces the target only once everything is written, so
// a failed export never leaves a half-written file or destroys the old one.
// (In a directory where no new file may be created, an existing writable
// file is written in place instead, as a plain QFile would.)

namespace exportio {

enum class FileKind { Text, Binary };

// Opens `file` for `path`; false with a reason for the user when the path is
// empty or the file cannot be created. Text files follow the platform's line
// convention ("\n" becomes "\r\n" on Windows); binary files are kept as is.
bool openForReplace(QSaveFile &file, const QString &path, FileKind kind, QString *error);

// Moves the written file over the target; false with a reason on failure.
bool commitReplace(QSaveFile &file, QString *error);

// Opens `path`, lets `write` fill it and replaces the target only when the
// writer reported success and the file was committed.
template <typename Write>
ExportResult replaceFileWith(const QString &path, FileKind kind, Write write)
{
    ExportResult result;
    QSaveFile file;
    if (!openForReplace(file, path, kind, &result.error))
        return result;
    result = write(file);
    if (!result.ok) {
        file.cancelWriting();
        return result;
    }
    if (!commitReplace(file, &result.error))
        result.ok = false;
    return result;
}

// Bytes a writer gathers before one write: few calls, bounded memory.
constexpr int kExportFlushBytes = 1 << 20;

// Writes all of bytes; false, with the reason in result.error, otherwise.
bool writeAll(QIODevice &out, const QByteArray &bytes, ExportResult &result);

// Sets *error when the caller asked for a reason.
void setError(QString *error, const QString &reason);

} // namespace exportio

// The text without surrogates that are not part of a pair (UTF-8 cannot
// encode them); *changed is set when there were any. Most texts hold no
// surrogate at all and come back shared, not copied.
QString withoutLoneSurrogates(const QString &text, bool *changed);

#pragma once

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

// Sets *error when the caller asked for a reason.
void setError(QString *error, const QString &reason);

} // namespace exportio

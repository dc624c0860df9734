#pragma once

#include <QSaveFile>
#include <QString>

// Exports write through QSaveFile: the bytes go to a temporary file beside
// the target, which replaces the target only once everything is written, so
// a failed export never leaves a half-written file or destroys the old one.

// Opens `file` for `path`; false with a reason for the user when the path is
// empty or the file cannot be created.
bool openForReplace(QSaveFile &file, const QString &path, QString *error);

// Moves the written file over the target; false with a reason on failure.
bool commitReplace(QSaveFile &file, QString *error);

// Sets *error when the caller asked for a reason.
void setError(QString *error, const QString &reason);

#pragma once

#include "exportresult.h"

#include <QFile>
#include <QSaveFile>
#include <QString>

// Where an export writes. A regular file, or a path where nothing exists
// yet, goes through QSaveFile: the bytes go to a temporary file beside the
// target, which replaces the target only once everything is written, so a
// failed export never leaves a half-written file or destroys the old one.
// (In a directory where no new file may be created, an existing writable
// file is written in place instead, as a plain QFile would.) Anything else
// that exists, a device or a named pipe, is written in place: renaming over
// it would replace the node itself.

namespace exportio {

enum class FileKind { Text, Binary };

class ExportTarget
{
public:
    // False with a reason for the user when the path is empty or cannot be
    // opened. Text files follow the platform's line convention ("\n"
    // becomes "\r\n" on Windows); binary files are kept as is. A named pipe
    // waits here for its reader.
    bool open(const QString &path, FileKind kind, QString *error);

    QIODevice &device();

    // Writes out what is still buffered and puts the file in place (or
    // closes the device); false with a reason on failure, the old file kept.
    bool commit(QString *error);

    // Drops what was written; the old file stays as it was.
    void cancel();

private:
    QSaveFile m_replacing;
    QFile m_inPlace;
    bool m_writesInPlace = false;
};

// Opens `path`, lets `write` fill it and puts the file in place only when
// the writer reported success and everything reached the file.
template <typename Write>
ExportResult replaceFileWith(const QString &path, FileKind kind, Write write)
{
    ExportResult result;
    ExportTarget target;
    if (!target.open(path, kind, &result.error))
        return result;
    result = write(target.device());
    if (!result.ok) {
        target.cancel();
        return result;
    }
    if (!target.commit(&result.error))
        result.ok = false;
    return result;
}

// Whether an export to `path` could start, tried without touching it: a
// file that would be replaced needs a temporary file beside it (one is
// created and removed), or else must itself be writable; a device or named
// pipe must be writable (a pipe is not opened: that would wait for its
// reader); a directory never is. False with the system's reason
// ("Permission denied", "Read-only file system", ...) otherwise.
bool canWrite(const QString &path, QString *reason);

// Bytes a writer gathers before one write: few calls, bounded memory.
constexpr int kExportFlushBytes = 1 << 20;

// Writes all `size` bytes; false, with "写入文件失败：<reason>" in *error,
// otherwise. A short write is carried on: a full disk first takes what fits
// without saying why, and only the next attempt meets the error that names
// it.
bool writeAll(QIODevice &out, const char *data, qint64 size, QString *error);

// writeAll with the failure in result.error.
bool writeAll(QIODevice &out, const QByteArray &bytes, ExportResult &result);

// Writes out everything the file still buffers; false, with the system's
// reason in *reason, otherwise. QFileDevice::flush gives up after a short
// write without saying why; the next attempt meets the error and names it.
bool flushAll(QFileDevice &file, QString *reason);

// Sets *error when the caller asked for a reason.
void setError(QString *error, const QString &reason);

} // namespace exportio

// The text without surrogates that are not part of a pair (UTF-8 cannot
// encode them); *changed is set when there were any. Most texts hold no
// surrogate at all and come back shared, not copied.
QString withoutLoneSurrogates(const QString &text, bool *changed);

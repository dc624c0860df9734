#include "filecommit.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include <cerrno>

namespace exportio {

namespace {

QString writeFailure(const QString &reason)
{
    return QStringLiteral("写入文件失败：%1").arg(reason);
}

// For an existing file QSaveFile says only that it is not writable; opening
// it (without truncating) gives the system's reason.
bool existingFileWritable(const QString &path, QString *reason)
{
    QFile existing(path);
    if (existing.open(QIODevice::WriteOnly | QIODevice::Append))
        return true;
    *reason = existing.errorString();
    return false;
}

// Written in place rather than replaced: it exists and is neither a
// regular file nor a directory.
bool writesInPlace(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() && !info.isFile() && !info.isDir();
}

} // namespace

bool flushAll(QFileDevice &file, QString *reason)
{
    int failures = 0;
    while (file.bytesToWrite() > 0) {
        if (file.flush()) {
            failures = 0;
            continue;
        }
        if (++failures == 2) {
            *reason = file.errorString();
            return false;
        }
    }
    return true;
}

bool writeAll(QIODevice &out, const char *data, qint64 size, QString *error)
{
    qint64 done = 0;
    int failures = 0;
    while (done < size) {
        const qint64 wrote = out.write(data + done, size - done);
        if (wrote > 0) {
            done += wrote;
            failures = 0;
            continue;
        }
        if (++failures == 2) {
            setError(error, writeFailure(out.errorString()));
            return false;
        }
        // A short write of the device's buffer leaves no reason, and
        // QSaveFile takes no write after a failed one; pushing the buffer
        // out again meets the error that names it.
        if (auto *file = qobject_cast<QFileDevice *>(&out))
            file->flush();
    }
    return true;
}

bool writeAll(QIODevice &out, const QByteArray &bytes, ExportResult &result)
{
    return writeAll(out, bytes.constData(), bytes.size(), &result.error);
}

void setError(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
}

bool canWrite(const QString &path, QString *reason)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        *reason = qt_error_string(EISDIR);
        return false;
    }
    if (writesInPlace(path)) {
        if (info.isWritable())
            return true;
        *reason = qt_error_string(EACCES);
        return false;
    }
    // Where QSaveFile puts its temporary file: beside the file a link
    // leads to.
    const QString target = info.exists() ? info.canonicalFilePath() : info.absoluteFilePath();
    QTemporaryFile probe(target + QStringLiteral(".XXXXXX"));
    if (probe.open())
        return true;
    *reason = probe.errorString();
    return info.exists() && existingFileWritable(target, reason);
}

bool ExportTarget::open(const QString &path, FileKind kind, QString *error)
{
    if (path.isEmpty()) {
        setError(error, QStringLiteral("文件名为空"));
        return false;
    }
    QIODevice::OpenMode mode = QIODevice::WriteOnly;
    if (kind == FileKind::Text)
        mode |= QIODevice::Text;
    m_writesInPlace = writesInPlace(path);
    if (m_writesInPlace) {
        m_inPlace.setFileName(path);
        if (m_inPlace.open(mode))
            return true;
        setError(error, QStringLiteral("无法打开文件：%1").arg(m_inPlace.errorString()));
        return false;
    }
    m_replacing.setFileName(path);
    // A writable file in a directory we may not create files in is still
    // written, directly, as a plain QFile would.
    m_replacing.setDirectWriteFallback(true);
    if (m_replacing.open(mode | QIODevice::Truncate))
        return true;
    QString reason = m_replacing.errorString();
    if (QFileInfo::exists(path))
        existingFileWritable(path, &reason);
    setError(error, QStringLiteral("无法打开文件：%1").arg(reason));
    return false;
}

QIODevice &ExportTarget::device()
{
    if (m_writesInPlace)
        return m_inPlace;
    return m_replacing;
}

bool ExportTarget::commit(QString *error)
{
    QFileDevice &file = m_writesInPlace ? static_cast<QFileDevice &>(m_inPlace) : m_replacing;
    // QSaveFile::commit would rename the file into place even when the
    // last buffered bytes could not be written.
    QString reason;
    if (!flushAll(file, &reason)) {
        cancel();
        setError(error, writeFailure(reason));
        return false;
    }
    if (m_writesInPlace) {
        m_inPlace.close();
        if (m_inPlace.error() == QFileDevice::NoError)
            return true;
        setError(error, QStringLiteral("保存文件失败：%1").arg(m_inPlace.errorString()));
        return false;
    }
    if (m_replacing.commit())
        return true;
    setError(error, QStringLiteral("保存文件失败：%1").arg(m_replacing.errorString()));
    return false;
}

void ExportTarget::cancel()
{
    if (m_writesInPlace)
        m_inPlace.close();
    else
        m_replacing.cancelWriting();
}

} // namespace exportio

QString withoutLoneSurrogates(const QString &text, bool *changed)
{
    const QChar *data = text.constData();
    const int size = text.size();
    int i = 0;
    while (i < size && !data[i].isSurrogate())
        ++i;
    if (i == size)
        return text;
    QString kept;
    kept.reserve(size);
    kept.append(data, i);
    for (; i < size; ++i) {
        if (data[i].isHighSurrogate() && i + 1 < size && data[i + 1].isLowSurrogate()) {
            kept.append(data[i]);
            kept.append(data[++i]);
        } else if (data[i].isSurrogate()) {
            *changed = true;
        } else {
            kept.append(data[i]);
        }
    }
    return kept;
}

#include "filecommit.h"

namespace exportio {

bool writeAll(QIODevice &out, const QByteArray &bytes, ExportResult &result)
{
    if (out.write(bytes) == bytes.size())
        return true;
    result.error = QStringLiteral("写入文件失败：%1").arg(out.errorString());
    return false;
}

void setError(QString *error, const QString &reason)
{
    if (error)
        *error = reason;
}

bool openForReplace(QSaveFile &file, const QString &path, FileKind kind, QString *error)
{
    if (path.isEmpty()) {
        setError(error, QStringLiteral("文件名为空"));
        return false;
    }
    file.setFileName(path);
    // A writable file in a directory we may not create files in is still
    // written, directly, as a plain QFile would.
    file.setDirectWriteFallback(true);
    QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Truncate;
    if (kind == FileKind::Text)
        mode |= QIODevice::Text;
    if (!file.open(mode)) {
        setError(error, QStringLiteral("无法打开文件：%1").arg(file.errorString()));
        return false;
    }
    return true;
}

bool commitReplace(QSaveFile &file, QString *error)
{
    if (!file.commit()) {
        setError(error, QStringLiteral("保存文件失败：%1").arg(file.errorString()));
        return false;
    }
    return true;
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

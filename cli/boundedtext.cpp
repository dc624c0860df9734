#include "boundedtext.h"

#include <QFileDevice>
#include <QIODevice>
#include <QTextCodec>

bool readAtMost(QIODevice &in, qint64 maxBytes, QByteArray *bytes, QString *error)
{
    bytes->clear();
    // One byte past the bound tells a full input from a larger one; a pipe
    // has no size to ask for.
    while (bytes->size() <= maxBytes) {
        const QByteArray part = in.read(maxBytes + 1 - bytes->size());
        if (part.isEmpty())
            break;
        *bytes += part;
    }
    const auto *file = qobject_cast<const QFileDevice *>(&in);
    if (file && file->error() != QFileDevice::NoError) {
        *error = QStringLiteral("cannot read: %1").arg(file->errorString());
        return false;
    }
    if (bytes->size() > maxBytes) {
        *error = maxBytes % (1024 * 1024) == 0
                     ? QStringLiteral("larger than %1 MB").arg(maxBytes / (1024 * 1024))
                     : QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return false;
    }
    return true;
}

bool decodeUtf8Text(const QByteArray &bytes, QString *text)
{
    QTextCodec::ConverterState state;
    *text = QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
    // A character cut off at the end is held back in the state, not
    // counted as invalid.
    if (state.invalidChars > 0 || state.remainingChars > 0)
        return false;
    if (text->startsWith(QChar(0xFEFF)))
        text->remove(0, 1);
    return true;
}

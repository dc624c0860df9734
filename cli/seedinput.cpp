#include "seedinput.h"

#include <QFile>
#include <QTextCodec>

#include <cstdio>

SeedInput seedsFromText(const QByteArray &text, int maxSeeds)
{
    SeedInput result;
    QTextCodec::ConverterState state;
    const QTextCodec *utf8 = QTextCodec::codecForName("UTF-8");
    QString decoded = utf8->toUnicode(text.constData(), text.size(), &state);
    if (state.invalidChars > 0) {
        result.error = QStringLiteral("not UTF-8 text");
        return result;
    }
    if (decoded.startsWith(QChar(0xFEFF)))
        decoded.remove(0, 1);

    QStringList lines = decoded.split(QLatin1Char('\n'));
    // A last line break ends the last line; it does not start an empty one.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    for (QString &line : lines) {
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (line.isEmpty()) {
            ++result.emptyLinesDropped;
            continue;
        }
        if (result.seeds.size() == maxSeeds) {
            result.seeds.clear();
            result.error = QStringLiteral("more than %1 seeds").arg(maxSeeds);
            return result;
        }
        result.seeds.append(line);
    }
    if (result.seeds.isEmpty()) {
        result.error = QStringLiteral("no seed (empty lines are dropped)");
        return result;
    }
    result.ok = true;
    return result;
}

SeedInput readSeeds(QIODevice &in, qint64 maxBytes, int maxSeeds)
{
    QByteArray text;
    // One byte past the bound tells a full input from a larger one.
    while (text.size() <= maxBytes) {
        const QByteArray part = in.read(maxBytes + 1 - text.size());
        if (part.isEmpty())
            break;
        text += part;
    }
    SeedInput result;
    if (text.size() > maxBytes) {
        result.error = maxBytes % (1024 * 1024) == 0
                           ? QStringLiteral("larger than %1 MB").arg(maxBytes / (1024 * 1024))
                           : QStringLiteral("larger than %1 bytes").arg(maxBytes);
        return result;
    }
    return seedsFromText(text, maxSeeds);
}

SeedInput readSeedsFrom(const QString &path)
{
    QFile file;
    const bool opened = path == QLatin1String("-")
                            ? file.open(stdin, QIODevice::ReadOnly)
                            : (file.setFileName(path), file.open(QIODevice::ReadOnly));
    if (!opened) {
        SeedInput result;
        result.error = QStringLiteral("cannot open: %1").arg(file.errorString());
        return result;
    }
    return readSeeds(file);
}

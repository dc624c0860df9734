/*
 * Loads the seed list in three stages: readSeedsFrom opens the source, readSeeds bounds the bytes,
 * and seedsFromText decodes and splits them. A failure at any stage returns at once with ok still
 * false and the reason in error.
 */
#include "seedinput.h"

#include "boundedtext.h"

#include <QFile>

#include <cstdio>

SeedInput seedsFromText(const QByteArray &text, int maxSeeds)
{
    SeedInput result;
    QString decoded;
    if (!decodeUtf8Text(text, &decoded)) {
        result.error = QStringLiteral("not UTF-8 text");
        return result;
    }

    // "a\r\n\r\nb\n" splits into "a\r", "\r", "b" and an empty tail. The tail is removed, the
    // second line counts as dropped, and the seeds are "a" and "b".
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
        // Tested after empty lines are skipped, so they do not use up the limit. The list is
        // cleared so that no caller gets a partial one.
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
    SeedInput result;
    if (!readAtMost(in, maxBytes, &text, &result.error))
        return result;
    return seedsFromText(text, maxSeeds);
}

SeedInput readSeedsFrom(const QString &path)
{
    QFile file;
    // Opening through the stdin handle leaves that handle open when the QFile is destroyed.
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

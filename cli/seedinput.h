#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

class QIODevice;

// Bounds of the seed input: a run of more seeds would not end in any
// useful time, and the whole input is held in memory.
constexpr int kMaxSeeds = 100000;
constexpr qint64 kMaxSeedBytes = 10 * 1024 * 1024;

struct SeedInput
{
    bool ok = false;
    QStringList seeds;
    int emptyLinesDropped = 0; // the line break at the very end is not one
    QString error;             // why not ok, without the source's name
};

// Seeds from UTF-8 text: one per line feed, one trailing carriage return
// taken off each line, a leading byte order mark ignored, empty lines
// dropped, nothing else trimmed. Not ok for text that is not UTF-8, more
// than maxSeeds seeds or no seed at all.
SeedInput seedsFromText(const QByteArray &text, int maxSeeds = kMaxSeeds);

// Reads the whole device, at most maxBytes; more is refused.
SeedInput readSeeds(QIODevice &in, qint64 maxBytes = kMaxSeedBytes, int maxSeeds = kMaxSeeds);

// From the file at `path`, or from standard input for "-".
SeedInput readSeedsFrom(const QString &path);

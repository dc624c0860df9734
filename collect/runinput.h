#pragma once

#include <QString>
#include <QStringList>

// Seed words: one per line feed, empty lines kept, nothing trimmed. An
// empty text gives one empty seed.
QStringList splitSeeds(const QString &text);

// A number typed into a field, base 10; anything that is not one reads as 0.
int readNumber(const QString &text);

// The thread field as a run takes it: a whole number from 1 to maxThreads.
// Larger numbers are lowered to maxThreads (lowered is then true); anything
// else is refused (ok false).
struct tThreadCount
{
    bool ok = false;
    bool lowered = false;
    int value = 0;
};
tThreadCount checkThreadCount(const QString &text, int maxThreads);

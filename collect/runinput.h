#pragma once

#include <QString>
#include <QStringList>

// Seed words: one per line feed, empty lines kept, nothing trimmed. An
// empty text gives one empty seed.
QStringList splitSeeds(const QString &text);

// A number typed into a field, base 10; anything that is not one reads as 0.
int readNumber(const QString &text);

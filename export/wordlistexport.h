#pragma once

#include <QByteArray>
#include <QString>

class QIODevice;
class KeywordStore;

// The plain-text export: every word of the store in key order, as UTF-8,
// each followed by the separator bytes, nothing else.
//
// Both functions take store.wordLock themselves, only to copy the word list;
// the caller must not hold it.

// Writes to an open device, one write per word. False with a reason when the
// device refuses a write.
bool writeWordList(QIODevice &out, const KeywordStore &store,
                   const QByteArray &separator, QString *error);

// Replaces the file at `path` with the word list. The old file stays as it
// was unless the new one was written completely. False with a short reason
// for the user on an empty path or any file error.
bool exportWordListToFile(const QString &path, const KeywordStore &store,
                          const QByteArray &separator, QString *error);

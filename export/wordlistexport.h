#pragma once

#include "exportresult.h"

#include <QByteArray>
#include <QString>

class QIODevice;
class KeywordStore;

// The plain-text export: every word of the store in key order, as UTF-8,
// each followed by the separator bytes, nothing else. UTF-8 cannot encode a
// surrogate that is not part of a pair; such surrogates are left out and the
// words that held one are counted in cellsCut.
//
// Both functions take store.wordLock themselves, only to copy the word list;
// the caller must not hold it.

// Writes to an open device, one write per word. Not ok, with a reason, when
// the device refuses a write.
ExportResult writeWordList(QIODevice &out, const KeywordStore &store,
                           const QByteArray &separator);

// Replaces the file at `path` with the word list. The old file stays as it
// was unless the new one was written completely. Not ok, with a short reason
// for the user, on an empty path or any file error.
ExportResult exportWordListToFile(const QString &path, const KeywordStore &store,
                                  const QByteArray &separator);
